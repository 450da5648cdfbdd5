// The CMSIS-DAP v2 interfaces present on the bus. A CMSIS-DAP v2 probe
// shows a vendor-class (0xFF) interface whose interface string contains
// "CMSIS-DAP" and which has bulk endpoints; each such interface counts as
// one device of the probe interface class, and a device may have several.
#pragma once

#include <vector>

#include <libusb.h>

#include "link/posix/device_path.h"

// The probe interfaces of the devices libusb sees, in libusb's order.
// Returns a libusb error code (0 on success).
int list_probe_interfaces(libusb_context* context, std::vector<InterfaceAddress>* found);

// The device whose bus and ports match the address, with a reference the
// caller must drop (libusb_unref_device); nullptr when none is attached.
libusb_device* find_device(libusb_context* context, const InterfaceAddress& address);

// Whether the device's active configuration is the one named and holds
// the interface.
bool has_interface(libusb_device* device, uint8_t configuration, uint8_t interface_number);
