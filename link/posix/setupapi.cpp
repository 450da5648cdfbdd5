// The SetupAPI walk over probe interfaces. A device information set is a
// snapshot of the device paths present when it was made, as on Windows;
// each CMSIS-DAP interface is one device of the set, with exactly one
// device interface (member 0) of the probe class. A set of the probe class
// holds a reference on the run's libusb context and the device list it was
// made from, which it lends to CreateFileW until it is destroyed.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <libusb.h>

#include "link/platform.h"
#include "link/posix/device_path.h"
#include "link/posix/interface_name.h"
#include "link/posix/libusb_owners.h"
#include "link/posix/probe_interfaces.h"
#include "link/posix/shared_context.h"
#include "link/posix/usb_codes.h"
#include "link/probe_constants.h"

namespace {

constexpr DWORD SPINT_ACTIVE = 0x1u;

struct DeviceSet {
    GUID interface_class;
    std::vector<std::wstring> paths;
    // Empty for any class but the probe class. The list goes first, while
    // the context its devices belong to is still held.
    SharedContext context;
    LibusbDeviceList devices;
    ssize_t device_count = 0;
};

bool same_guid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

DeviceSet* as_set(HDEVINFO handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return static_cast<DeviceSet*>(handle);
}

// The element a device or interface record was filled in for.
bool element_of(const DeviceSet& set, ULONG_PTR reserved, size_t* index) {
    if (reserved == 0 || reserved > set.paths.size()) return false;
    *index = reserved - 1;
    return true;
}

void fill_device_record(const DeviceSet& set, size_t index, SP_DEVINFO_DATA* record) {
    record->ClassGuid = set.interface_class;
    record->DevInst = static_cast<DWORD>(index + 1);
    record->Reserved = index + 1;
}

// The detail record's size: its fixed head, then the path and terminator
// in place of the one character the head declares.
DWORD detail_size(const std::wstring& path) {
    return static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                              (path.size() + 1) * sizeof(WCHAR));
}

// The instance id of an element's USB device, as Windows forms it:
// USB\VID_vvvv&PID_pppp\SERIAL, or a last part of our own holding '&' (as
// the system's generated ones do) for a device without a serial number.
// The serial comes from sysfs where the system publishes it, else from the
// device itself, as the interface strings do.
std::optional<std::wstring> instance_id(const DeviceSet& set, size_t index) {
    const std::optional<std::string> path = narrow_path(set.paths[index].c_str());
    const std::optional<InterfaceAddress> address = path ? parse_device_path(*path) : std::nullopt;
    libusb_device* device = address ? find_device(set.devices.get(), set.device_count, *address) : nullptr;
    libusb_device_descriptor descriptor{};
    if (device == nullptr || libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return std::nullopt;
    std::optional<std::string> serial = published_serial_number(*address);
    if (!serial) serial = read_device_string(device, descriptor.iSerialNumber).value_or(std::string());
    char head[32];
    std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", descriptor.idVendor, descriptor.idProduct);
    const std::string last = serial->empty() ? "1&" + path->substr(0, path->find(':')) : *serial;
    return widen_path(head + last);
}

}  // namespace

extern "C" HDEVINFO SetupDiGetClassDevsW(const GUID* interface_class, PCWSTR, HWND, DWORD flags) {
    if (interface_class == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::unique_ptr<DeviceSet>(new (std::nothrow) DeviceSet{*interface_class, {}, {}, {}, 0});
    if (!set) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // Only the probe class is known here; any other class has no members.
    if (same_guid(*interface_class, PROBE_INTERFACE_GUID)) {
        libusb_context* context = nullptr;
        const int init = shared_context_acquire(&context);
        if (init != LIBUSB_SUCCESS) {
            SetLastError(win32_error_from_libusb(init));
            return INVALID_HANDLE_VALUE;
        }
        set->context.reset(context);
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(context, &devices);
        if (count < 0) {
            SetLastError(win32_error_from_libusb(static_cast<int>(count)));
            return INVALID_HANDLE_VALUE;
        }
        set->devices.reset(devices);
        set->device_count = count;
        std::vector<InterfaceAddress> found;
        list_probe_interfaces(devices, count, &found);
        // libusb lists devices in no particular order; the set lists them
        // in bus order, so that the same probes always walk the same way.
        std::sort(found.begin(), found.end(), comes_before);
        for (const InterfaceAddress& address : found) set->paths.push_back(widen_path(format_device_path(address)));
        shared_listing_lend(devices, count);
    }
    SetLastError(ERROR_SUCCESS);
    return set.release();
}

extern "C" BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA record) {
    const DeviceSet* set = as_set(handle);
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (record == nullptr || record->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (index >= set->paths.size()) return fail(ERROR_NO_MORE_ITEMS);
    fill_device_record(*set, index, record);
    return succeed();
}

extern "C" BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA device, const GUID* interface_class,
                                            DWORD member, PSP_DEVICE_INTERFACE_DATA record) {
    const DeviceSet* set = as_set(handle);
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (interface_class == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (record == nullptr || record->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return fail(ERROR_INVALID_USER_BUFFER);
    }
    if (!same_guid(*interface_class, set->interface_class)) return fail(ERROR_NO_MORE_ITEMS);
    size_t index = member;
    if (device != nullptr) {
        // Within one device: its single interface of the class is member 0.
        if (device->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
        if (!element_of(*set, device->Reserved, &index)) return fail(ERROR_INVALID_PARAMETER);
        if (member > 0) return fail(ERROR_NO_MORE_ITEMS);
    }
    if (index >= set->paths.size()) return fail(ERROR_NO_MORE_ITEMS);
    record->InterfaceClassGuid = set->interface_class;
    record->Flags = SPINT_ACTIVE;
    record->Reserved = index + 1;
    return succeed();
}

extern "C" BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA interface_record,
                                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detail_bytes,
                                                 PDWORD required, PSP_DEVINFO_DATA device) {
    const DeviceSet* set = as_set(handle);
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE);
    size_t index = 0;
    if (interface_record == nullptr || interface_record->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return fail(ERROR_INVALID_USER_BUFFER);
    }
    if (!element_of(*set, interface_record->Reserved, &index)) return fail(ERROR_INVALID_PARAMETER);
    const std::wstring& path = set->paths[index];
    const DWORD needed = detail_size(path);
    if (required != nullptr) *required = needed;

    // The size query: no buffer, size 0.
    if (detail == nullptr) return fail(detail_bytes == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
    if (detail->cbSize != detail_head_size()) return fail(ERROR_INVALID_USER_BUFFER);
    if (detail_bytes < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (device != nullptr && device->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);

    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    if (device != nullptr) fill_device_record(*set, index, device);
    return succeed();
}

extern "C" BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    DeviceSet* set = as_set(handle);
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE);
    shared_listing_take_back(set->devices.get());
    delete set;
    return succeed();
}

extern "C" BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO handle, PSP_DEVINFO_DATA device, LPWSTR id, DWORD id_size,
                                            PDWORD required) {
    const DeviceSet* set = as_set(handle);
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE);
    size_t index = 0;
    if (device == nullptr || device->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (!element_of(*set, device->Reserved, &index)) return fail(ERROR_INVALID_PARAMETER);
    const std::optional<std::wstring> found = instance_id(*set, index);
    if (!found) return fail(ERROR_INVALID_PARAMETER);
    const DWORD needed = static_cast<DWORD>(found->size() + 1);
    if (required != nullptr) *required = needed;
    if (id == nullptr || id_size < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(id, found->c_str(), needed * sizeof(WCHAR));
    return succeed();
}

// Each probe interface here is known by its device's own id: there are no
// composite functions whose parent would hold it.
extern "C" CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST, ULONG) {
    if (parent == nullptr) return CR_INVALID_POINTER;
    return CR_NO_SUCH_DEVNODE;
}

extern "C" CONFIGRET CM_Get_Device_IDW(DEVINST, LPWSTR buffer, ULONG, ULONG) {
    if (buffer == nullptr) return CR_INVALID_POINTER;
    return CR_NO_SUCH_DEVNODE;
}
