// Linux publishes each interface's string in sysfs, readable by everyone:
// /sys/bus/usb/devices/<device path>/interface.
#include <fstream>

#include "link/posix/interface_name.h"

std::optional<std::string> published_interface_name(const InterfaceAddress& address) {
    std::ifstream file("/sys/bus/usb/devices/" + format_device_path(address) + "/interface");
    std::string name;
    if (!file || !std::getline(file, name)) return std::nullopt;
    return name;
}
