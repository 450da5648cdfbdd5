// The CMSIS-DAP v2 interfaces present on the bus. A CMSIS-DAP v2 probe
// shows a vendor-class (0xFF) interface whose interface string contains
// "CMSIS-DAP" and which has bulk endpoints; each such interface counts as
// one device of the probe interface class, and a device may have several.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <libusb.h>

#include "link/posix/device_path.h"

// The probe interfaces of the listed devices, in the list's order.
void list_probe_interfaces(libusb_device* const* devices, ssize_t count, std::vector<InterfaceAddress>* found);

// The listed device whose bus and ports match the address, or nullptr. It
// is the list's: it lives as long as the list holds it.
libusb_device* find_device(libusb_device* const* devices, ssize_t count, const InterfaceAddress& address);

// A string descriptor of the device, read by opening it: where the system
// publishes no strings. Nothing for index 0 or a device that cannot be read.
std::optional<std::string> read_device_string(libusb_device* device, uint8_t string_index);

// Whether the device's active configuration is the one named and holds
// the interface.
bool has_interface(libusb_device* device, uint8_t configuration, uint8_t interface_number);
