// Linux publishes each interface's string in sysfs, readable by everyone:
// /sys/bus/usb/devices/<device path>/interface. It is read with C stdio: a
// C++ stream would set up the C++ locale on every run just for this line.
#include <cstdio>
#include <cstring>
#include <memory>

#include "link/posix/interface_name.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A USB string descriptor holds at most 126 UTF-16 units: 378 bytes of UTF-8.
constexpr int NAME_BUFFER_SIZE = 512;

std::optional<std::string> first_line(const std::string& path) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    char line[NAME_BUFFER_SIZE];
    if (!file || std::fgets(line, sizeof line, file.get()) == nullptr) return std::nullopt;
    return std::string(line, std::strcspn(line, "\n"));
}

}  // namespace

std::optional<std::string> published_interface_name(const InterfaceAddress& address) {
    return first_line("/sys/bus/usb/devices/" + format_device_path(address) + "/interface");
}

// The device's own folder is the interface's name up to the ':'; a device
// without a serial number has no serial file there.
std::optional<std::string> published_serial_number(const InterfaceAddress& address) {
    const std::string interface = format_device_path(address);
    const std::string device = interface.substr(0, interface.find(':'));
    return first_line("/sys/bus/usb/devices/" + device + "/serial").value_or(std::string());
}
