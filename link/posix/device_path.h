// The device path of one USB interface, in the kernel's own naming:
// "<bus>-<port>[.<port>...]:<configuration>.<interface>", for example
// "1-1:1.0" or "3-2.4:1.1". It is the name the interface has under
// /sys/bus/usb/devices and in the kernel log, and it names the place the
// probe is plugged into, so it stays the same across re-plugging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct InterfaceAddress {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;  // from the root hub down; at least one
    uint8_t configuration = 0;   // bConfigurationValue
    uint8_t interface = 0;       // bInterfaceNumber
};

// USB allows at most seven tiers of ports below the root hub.
inline constexpr size_t MAX_PORT_DEPTH = 7;

// Bus order: by bus, then port by port, then configuration and interface.
bool comes_before(const InterfaceAddress& a, const InterfaceAddress& b);

std::string format_device_path(const InterfaceAddress& address);
std::optional<InterfaceAddress> parse_device_path(std::string_view path);

// Device paths are plain ASCII; these convert between the wide strings of
// the Windows API and narrow text. narrow_path refuses anything not ASCII.
std::wstring widen_path(const std::string& path);
std::optional<std::string> narrow_path(const wchar_t* path);
