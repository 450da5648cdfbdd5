// What the FunctionFS function writes to its ep0 before the gadget binds:
// the descriptor block (the device's interfaces at full and at high speed)
// and the string block (its interface strings).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/usb_descriptors.h"

std::vector<uint8_t> ffs_descriptor_block(const UsbDeviceSpec& full, const UsbDeviceSpec& high);
std::vector<uint8_t> ffs_string_block(const UsbDeviceSpec& device);
