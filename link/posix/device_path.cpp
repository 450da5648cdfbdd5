// Formats and parses the kernel-style interface name used as device path.
#include "link/posix/device_path.h"

#include <charconv>
#include <tuple>

namespace {

// Reads a decimal number of 1 to 3 digits that fits a byte; advances text.
std::optional<uint8_t> take_number(std::string_view& text) {
    unsigned value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // from_chars takes no sign or leading space for an unsigned value, so "-1" and " 1" fail here.
    // Leading zeros do pass: "007" gives 7, while "0001" is too long and "256" too large. On
    // refusal text is left where it was.
    if (error != std::errc{} || end == first || end - first > 3 || value > 255) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - first));
    return static_cast<uint8_t>(value);
}

// Consumes the character only on a match, so a caller can try one separator and then test for
// another at the same position.
bool take_char(std::string_view& text, char expected) {
    if (text.empty() || text.front() != expected) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

bool comes_before(const InterfaceAddress& a, const InterfaceAddress& b) {
    // The port vectors compare element by element as numbers: 1-2 comes before 1-2.1, and 1-2.1
    // before 1-10, which sorting the formatted text would get wrong.
    return std::tie(a.bus, a.ports, a.configuration, a.interface) < std::tie(b.bus, b.ports, b.configuration, b.interface);
}

std::string format_device_path(const InterfaceAddress& address) {
    std::string path = std::to_string(address.bus) + "-";
    for (size_t i = 0; i < address.ports.size(); ++i) {
        if (i > 0) path += '.';
        path += std::to_string(address.ports[i]);
    }
    path += ':' + std::to_string(address.configuration) + '.' + std::to_string(address.interface);
    return path;
}

std::optional<InterfaceAddress> parse_device_path(std::string_view text) {
    InterfaceAddress address;
    const auto bus = take_number(text);
    if (!bus || !take_char(text, '-')) return std::nullopt;
    address.bus = *bus;
    // The body runs before any dot is looked for, so at least one port is required. "3-2.4:1.1"
    // gives bus 3, then ports 2 and 4; the colon ends the loop unconsumed. The depth is tested
    // before the push, so an eighth port is refused.
    do {
        const auto port = take_number(text);
        if (!port || *port == 0 || address.ports.size() == MAX_PORT_DEPTH) return std::nullopt;
        address.ports.push_back(*port);
    } while (take_char(text, '.'));
    if (!take_char(text, ':')) return std::nullopt;
    const auto configuration = take_number(text);
    if (!configuration || !take_char(text, '.')) return std::nullopt;
    const auto interface = take_number(text);
    // Text left over after the interface number makes the whole path invalid, not just its tail.
    if (!interface || !text.empty()) return std::nullopt;
    address.configuration = *configuration;
    address.interface = *interface;
    return address;
}

std::wstring widen_path(const std::string& path) {
    return std::wstring(path.begin(), path.end());
}

std::optional<std::string> narrow_path(const wchar_t* path) {
    if (path == nullptr) return std::nullopt;
    std::string narrow;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        // wchar_t may be signed; the cast turns a negative value into a large one, so that it is
        // refused too.
        if (static_cast<uint32_t>(*p) > 0x7F) return std::nullopt;
        narrow += static_cast<char>(*p);
    }
    return narrow;
}
