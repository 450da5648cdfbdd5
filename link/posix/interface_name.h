// The interface string of a USB interface, read without opening the device
// where the operating system publishes it, so that a probe the user may not
// open is still recognised and named. One implementation per platform.
#pragma once

#include <optional>
#include <string>

#include "link/posix/device_path.h"

// The interface string, or nothing when the system does not publish it.
std::optional<std::string> published_interface_name(const InterfaceAddress& address);

// The serial number of the interface's device: its text, or an empty one
// for a device that has none; nothing when the system does not publish it.
std::optional<std::string> published_serial_number(const InterfaceAddress& address);
