// One FunctionFS function: its mounted instance, ep0 with the thread that
// answers its events, and the endpoint files.
#pragma once

#include <map>
#include <string>

#include "sim/usb_descriptors.h"

struct FfsFunction {
    std::string instance;
    int ep0 = -1;
    std::map<uint8_t, int> endpoints;  // the files, by the address in the device's descriptors
};

// Mounts the instance at /dev/ffs-INSTANCE, writes the descriptors of the
// device at full and at high speed and its interface strings, starts the
// ep0 event thread and opens the endpoint files. The function must already
// exist in configfs. False after a message on stderr.
bool start_ffs_function(const std::string& instance, const UsbDeviceSpec& full, const UsbDeviceSpec& high,
                        FfsFunction* function);
