/*
 * Checks a user's word against a probe's serial, then its whole path, then its port, and stops at
 * the first match. The serial is cut from a device instance id; for a function of a composite
 * device, the parent's id is used instead. Serial and port are compared as narrow text, the path
 * as wide text.
 */
#include "link/probe_choice.h"

#include <cwchar>

namespace {

// Device ids and paths are ASCII; anything else never matches a serial.
std::string narrow(const std::wstring& text) {
    std::string narrow_text;
    for (const wchar_t c : text) narrow_text.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '?');
    return narrow_text;
}

std::wstring widen(const std::string& text) {
    std::wstring wide;
    // Going through unsigned char keeps a byte such as 0xE9 at 0xE9; a signed char would be
    // sign-extended.
    for (const char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

// USB\VID_v&PID_p&MI_nn\...: a function of a composite device.
bool is_composite_function(const WCHAR* id) {
    const WCHAR* end = std::wcschr(id, L'\\');
    const WCHAR* second_end = end == nullptr ? nullptr : std::wcschr(end + 1, L'\\');
    if (second_end == nullptr) return false;
    const std::wstring hardware(end + 1, second_end);
    return hardware.find(L"&MI_") != std::wstring::npos || hardware.find(L"&mi_") != std::wstring::npos;
}

}  // namespace

std::string serial_of_instance_id(const WCHAR* id) {
    const WCHAR* last = std::wcsrchr(id, L'\\');
    if (last == nullptr || last[1] == L'\0' || std::wcschr(last + 1, L'&') != nullptr) return {};
    return narrow(last + 1);
}

std::string read_probe_serial(HDEVINFO set, SP_DEVINFO_DATA* info) {
    WCHAR id[MAX_DEVICE_ID_LEN];
    if (!SetupDiGetDeviceInstanceIdW(set, info, id, MAX_DEVICE_ID_LEN, nullptr)) return {};
    id[MAX_DEVICE_ID_LEN - 1] = L'\0';
    if (!is_composite_function(id)) return serial_of_instance_id(id);
    // A function's own last part is generated, such as 7&1a2b&0&0001, so only the parent's id can
    // hold the serial.
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, info->DevInst, 0) != CR_SUCCESS ||
        CM_Get_Device_IDW(parent, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
        return {};
    }
    id[MAX_DEVICE_ID_LEN - 1] = L'\0';
    return serial_of_instance_id(id);
}

std::string port_of(const std::wstring& path) {
    const size_t colon = path.find(L':');
    // "1-4.2:1.0" gives "1-4.2"; a colon in first place gives an empty port.
    return colon == std::wstring::npos || colon == 0 ? std::string() : narrow(path.substr(0, colon));
}

bool probe_matches(const FoundProbe& probe, const std::string& word) {
    // Without the empty check, an empty word would match a probe that has no serial.
    if (!probe.serial.empty() && probe.serial == word) return true;
    if (same_device_path(probe.path, widen(word))) return true;
    const std::string port = port_of(probe.path);
    return !port.empty() && port == word;
}
