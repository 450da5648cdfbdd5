// Finds the present probes of an interface class, prints each device path
// and opens the last one. The device information set and every buffer are
// released before returning, on every path.
#include <cstddef>
#include <cstdio>
#include <cwchar>

#include "link/link.h"
#include "link/local_block.h"
#include "link/messages.h"

namespace {

enum class WalkEnd {
    no_more_devices,  // the walk ran to its end
    step_failed,      // a step failed and printed why; skip straight to release
};

// Size of the detail record's fixed head: the size field and one character.
constexpr DWORD detail_head_size() {
    return static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + sizeof(WCHAR));
}

// One device of the set: enumerate its first interface of the class, fetch
// the interface detail and keep a copy of its device path.
WalkEnd take_device_path(HDEVINFO set, SP_DEVINFO_DATA* info, const GUID* interface_class, LocalBlock& detail,
                         LocalBlock& path, bool* no_more_items) {
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof interface_data;
    const BOOL enumerated = SetupDiEnumDeviceInterfaces(set, info, interface_class, 0, &interface_data);
    // No more items ends the walk, whatever the call returned.
    if (GetLastError() == ERROR_NO_MORE_ITEMS) {
        *no_more_items = true;
        return WalkEnd::no_more_devices;
    }
    if (!enumerated) {
        std::printf(MSG_ENUM_INTERFACES_FAILED, last_error_code());
        return WalkEnd::step_failed;
    }

    // The size query is expected to fail with insufficient buffer.
    DWORD required = 0;
    const BOOL sized = SetupDiGetDeviceInterfaceDetailW(set, &interface_data, nullptr, 0, &required, nullptr);
    if (sized || GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0) {
        std::printf(MSG_ENUM_INTERFACES_FAILED, last_error_code());
        return WalkEnd::step_failed;
    }
    detail.reset(LocalAlloc(LPTR, required));
    if (!detail) {
        std::printf("%s", MSG_DETAIL_ALLOC_FAILED);
        return WalkEnd::step_failed;
    }

    auto* record = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail.get());
    record->cbSize = detail_head_size();
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interface_data, record, required, nullptr, info)) {
        std::printf(MSG_DETAIL_FAILED, last_error_code());
        return WalkEnd::step_failed;
    }

    const size_t length = std::wcslen(record->DevicePath) + 1;
    path.reset(LocalAlloc(LPTR, length * sizeof(WCHAR)));
    if (!path) {
        std::printf("%s", MSG_PATH_ALLOC_FAILED);
        return WalkEnd::step_failed;
    }
    auto* copy = static_cast<WCHAR*>(path.get());
    StringCchCopyW(copy, length, record->DevicePath);
    copy[length - 1] = L'\0';
    std::printf(MSG_DEVICE_PATH, copy);
    return WalkEnd::no_more_devices;
}

}  // namespace

BOOL find_probe(GUID interface_class, HANDLE* device) {
    HDEVINFO set = SetupDiGetClassDevsW(&interface_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        std::printf(MSG_CLASS_QUERY_FAILED, last_error_code());
        return FALSE;
    }

    LocalBlock detail;
    LocalBlock path;
    WalkEnd end = WalkEnd::no_more_devices;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    bool no_more_items = false;
    for (DWORD index = 0; !no_more_items && SetupDiEnumDeviceInfo(set, index, &info); ++index) {
        // Only the latest device's path is kept.
        path.reset();
        detail.reset();
        end = take_device_path(set, &info, &interface_class, detail, path, &no_more_items);
        if (end == WalkEnd::step_failed) break;
    }

    if (end == WalkEnd::no_more_devices) {
        if (!path) {
            std::printf(MSG_ERROR_CODE, last_error_code());
            detail.reset();
            SetupDiDestroyDeviceInfoList(set);
            return FALSE;
        }
        *device = CreateFileW(static_cast<LPCWSTR>(path.get()), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                              nullptr);
        if (*device == INVALID_HANDLE_VALUE) {
            std::printf(MSG_ERROR_CODE, last_error_code());
        }
    }

    path.reset();
    detail.reset();
    return SetupDiDestroyDeviceInfoList(set);
}
