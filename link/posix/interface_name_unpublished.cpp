// Systems without sysfs (macOS): the strings are read from the device itself.
#include "link/posix/interface_name.h"

std::optional<std::string> published_interface_name(const InterfaceAddress&) {
    return std::nullopt;
}

std::optional<std::string> published_serial_number(const InterfaceAddress&) {
    return std::nullopt;
}
