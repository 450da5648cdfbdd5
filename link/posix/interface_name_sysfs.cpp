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

}  // namespace

std::optional<std::string> published_interface_name(const InterfaceAddress& address) {
    const std::string path = "/sys/bus/usb/devices/" + format_device_path(address) + "/interface";
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    char line[NAME_BUFFER_SIZE];
    if (!file || std::fgets(line, sizeof line, file.get()) == nullptr) return std::nullopt;
    return std::string(line, std::strcspn(line, "\n"));
}
