// Systems without sysfs (macOS): the name is read from the device itself.
#include "link/posix/interface_name.h"

std::optional<std::string> published_interface_name(const InterfaceAddress&) {
    return std::nullopt;
}
