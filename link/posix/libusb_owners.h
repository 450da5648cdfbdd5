// Owners of what libusb hands out, each released with its own libusb call.
#pragma once

#include <memory>

#include <libusb.h>

struct LibusbContextDeleter {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
using LibusbContext = std::unique_ptr<libusb_context, LibusbContextDeleter>;

// A device reference, from libusb_ref_device or a lookup that adds one.
struct LibusbDeviceDeleter {
    void operator()(libusb_device* device) const { libusb_unref_device(device); }
};
using LibusbDevice = std::unique_ptr<libusb_device, LibusbDeviceDeleter>;

// A device list; the devices' references are dropped with it.
struct LibusbDeviceListDeleter {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using LibusbDeviceList = std::unique_ptr<libusb_device*, LibusbDeviceListDeleter>;

struct LibusbConfigDeleter {
    void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
};
using LibusbConfig = std::unique_ptr<libusb_config_descriptor, LibusbConfigDeleter>;

struct LibusbDeviceHandleDeleter {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using LibusbDeviceHandle = std::unique_ptr<libusb_device_handle, LibusbDeviceHandleDeleter>;

struct LibusbTransferDeleter {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};
using LibusbTransfer = std::unique_ptr<libusb_transfer, LibusbTransferDeleter>;
