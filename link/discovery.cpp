// Finds the present probes of an interface class, prints each device path
// and opens the last one, or, when the user names one, opens that one and
// prints only its path. The device information set and every buffer are
// released before returning, on every path, by their owners.
#include <cstddef>
#include <cwchar>
#include <string>
#include <vector>

#include "console/console.h"
#include "link/hints.h"
#include "link/link.h"
#include "link/local_block.h"
#include "link/messages.h"
#include "link/probe_choice.h"

namespace {

// Owner of a device information set. The set is only a snapshot of the
// device paths; a failure to release it cannot affect an opened device.
struct DeviceSet {
    HDEVINFO handle;

    explicit DeviceSet(HDEVINFO set) : handle(set) {}
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;
    ~DeviceSet() { SetupDiDestroyDeviceInfoList(handle); }
};

enum class PathStep {
    taken,          // the device's path is copied and printed
    no_more_items,  // the device has no interface of the class: the walk ends
    failed,         // a step failed and printed why
};

// One device of the set: enumerate its first interface of the class, fetch
// the interface detail and keep a copy of its device path.
PathStep take_device_path(HDEVINFO set, SP_DEVINFO_DATA* info, const GUID* interface_class, LocalBlock& detail,
                          LocalBlock& path, bool print) {
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof interface_data;
    const BOOL enumerated = SetupDiEnumDeviceInterfaces(set, info, interface_class, 0, &interface_data);
    // No more items ends the walk, whatever the call returned.
    if (GetLastError() == ERROR_NO_MORE_ITEMS) return PathStep::no_more_items;
    if (!enumerated) {
        console_print(MSG_ENUM_INTERFACES_FAILED, last_error_code());
        return PathStep::failed;
    }

    // The size query is expected to fail with insufficient buffer.
    DWORD required = 0;
    const BOOL sized = SetupDiGetDeviceInterfaceDetailW(set, &interface_data, nullptr, 0, &required, nullptr);
    if (sized || GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0) {
        console_print(MSG_ENUM_INTERFACES_FAILED, last_error_code());
        return PathStep::failed;
    }
    detail.reset(LocalAlloc(LPTR, required));
    if (!detail) {
        console_print("%s", MSG_DETAIL_ALLOC_FAILED);
        return PathStep::failed;
    }

    auto* record = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail.get());
    record->cbSize = detail_head_size();
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interface_data, record, required, nullptr, info)) {
        console_print(MSG_DETAIL_FAILED, last_error_code());
        return PathStep::failed;
    }

    const size_t length = std::wcslen(record->DevicePath) + 1;
    path.reset(LocalAlloc(LPTR, length * sizeof(WCHAR)));
    if (!path) {
        console_print("%s", MSG_PATH_ALLOC_FAILED);
        return PathStep::failed;
    }
    auto* copy = static_cast<WCHAR*>(path.get());
    StringCchCopyW(copy, length, record->DevicePath);
    copy[length - 1] = L'\0';
    if (print) console_print(MSG_DEVICE_PATH, copy);
    return PathStep::taken;
}

void list_probes(const std::vector<FoundProbe>& probes) {
    for (const FoundProbe& probe : probes) {
        if (probe.serial.empty()) {
            console_print(MSG_CHOICE_LISTED_NO_SERIAL, probe.path.c_str());
        } else {
            console_print(MSG_CHOICE_LISTED, probe.serial.c_str(), probe.path.c_str());
        }
    }
}

// The one probe the user's word names, or a message saying why there is
// none to take: no probe matches, or several do (equal serial numbers).
bool choose_probe(const std::vector<FoundProbe>& probes, const std::string& word, std::wstring* path) {
    std::vector<FoundProbe> matches;
    for (const FoundProbe& probe : probes) {
        if (probe_matches(probe, word)) matches.push_back(probe);
    }
    if (matches.size() == 1) {
        *path = matches.front().path;
        return true;
    }
    if (matches.empty()) {
        console_print(MSG_CHOICE_NONE, word.c_str());
        list_probes(probes);
        return false;
    }
    const bool ports = !port_of(matches.front().path).empty();
    console_print(MSG_CHOICE_SEVERAL, word.c_str(), static_cast<int>(matches.size()), ports ? "path or port" : "path");
    for (const FoundProbe& probe : matches) {
        if (ports) {
            console_print(MSG_CHOICE_LISTED_PORT, probe.path.c_str(), port_of(probe.path).c_str());
        } else {
            console_print(MSG_CHOICE_LISTED_PATH, probe.path.c_str());
        }
    }
    return false;
}

}  // namespace

ProbeSearch find_probe(GUID interface_class, const char* chosen, DeviceOwner* device) {
    HDEVINFO listed = SetupDiGetClassDevsW(&interface_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (listed == INVALID_HANDLE_VALUE) {
        console_print(MSG_CLASS_QUERY_FAILED, last_error_code());
        return ProbeSearch::none;
    }
    // Declared before the buffers, so released after them.
    const DeviceSet set(listed);

    // Without a choice every path is printed as it is found; with one, the
    // probes are listed quietly and only the chosen one's path is printed.
    const bool choosing = chosen != nullptr && *chosen != '\0';
    std::vector<FoundProbe> probes;
    LocalBlock detail;
    LocalBlock path;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.handle, index, &info); ++index) {
        // Only the latest device's path is kept.
        path.reset();
        detail.reset();
        const PathStep step = take_device_path(set.handle, &info, &interface_class, detail, path, !choosing);
        if (step == PathStep::failed) return ProbeSearch::failed;
        if (step == PathStep::no_more_items) break;
        if (choosing) probes.push_back({static_cast<const WCHAR*>(path.get()), read_probe_serial(set.handle, &info)});
    }

    if (!path) {
        console_print(MSG_ERROR_CODE, last_error_code());
        return ProbeSearch::none;
    }
    std::wstring chosen_path;
    if (choosing) {
        if (!choose_probe(probes, chosen, &chosen_path)) return ProbeSearch::failed;
        console_print(MSG_DEVICE_PATH, chosen_path.c_str());
    }
    const WCHAR* opened = choosing ? chosen_path.c_str() : static_cast<LPCWSTR>(path.get());
    device->handle = CreateFileW(opened, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                 nullptr);
    if (device->handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        console_print(MSG_ERROR_CODE, static_cast<int>(code));
        console_print("%s", open_failure_end(code));
        return ProbeSearch::failed;
    }
    return ProbeSearch::found;
}
