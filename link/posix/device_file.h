// What a device handle from CreateFileW stands for: one probe interface of
// an opened USB device, and a reference on the run's libusb context
// (link/posix/shared_context.h) that the device belongs to.
//
// The device job closes the device handle before it frees the WinUSB
// interface handle bound to it, as Windows allows. So the device is kept
// open by counted references: CloseHandle drops the file's own reference,
// each WinUSB interface handle holds one more, and the last one released
// closes the device and drops the file's reference on the context.
#pragma once

#include <cstdint>

#include <libusb.h>

#include "link/platform.h"

struct DeviceFile {
    libusb_context* context = nullptr;
    libusb_device_handle* usb = nullptr;
    uint8_t interface_number = 0;
    bool closed = false;  // CloseHandle was called; the handle value is dead
    unsigned references = 1;
};

// The device file behind a handle that is still open, or nullptr.
DeviceFile* open_device_file(HANDLE handle);

void device_file_acquire(DeviceFile* file);
void device_file_release(DeviceFile* file);
