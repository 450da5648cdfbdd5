// SetupAPI over the engine's probes, in the caller's own record types (the
// SDK's or link/platform.h's): each probe is one device with one device
// interface of its class. Records are checked as SetupAPI checks them: a
// record's cbSize must be its size on the caller's architecture.
#pragma once

#include <cstring>

#include "sim/win32/engine.h"

namespace engine_records {

inline constexpr uint32_t INTERFACE_ACTIVE = 0x1u;  // SPINT_ACTIVE

inline bool same_guid(const void* a, const Win32Guid& b) {
    return std::memcmp(a, &b, sizeof b) == 0;
}

// The probe a record names (Reserved: its number plus one), if it belongs to the set.
inline bool member(const std::vector<size_t>& members, uintptr_t tag, size_t* probe) {
    for (size_t m : members) {
        if (m + 1 != tag) continue;
        *probe = m;
        return true;
    }
    return false;
}

template <typename Record>
bool wrong_size(const Record* record) {
    return record->cbSize != sizeof(Record);
}

template <typename Info>
void fill(Info* info, size_t probe) {
    std::memcpy(&info->ClassGuid, &USB_DEVICE_CLASS, sizeof USB_DEVICE_CLASS);
    info->DevInst = engine_devnode(probe);
    info->Reserved = probe + 1;
}

}  // namespace engine_records

template <typename Info>
uint32_t engine_enum_device_info(const Win32Engine& engine, uintptr_t set, uint32_t index, Info* info) {
    const auto found = engine.sets.find(set);
    if (found == engine.sets.end()) return w32::invalid_handle;
    if (info == nullptr) return w32::invalid_parameter;
    if (engine_records::wrong_size(info)) return w32::invalid_user_buffer;
    if (index >= found->second.size()) return w32::no_more_items;
    engine_records::fill(info, found->second[index]);
    return w32::success;
}

// The interfaces of the class: of the one device given, or of the whole set.
template <typename Info, typename Guid, typename Data>
uint32_t engine_enum_device_interfaces(const Win32Engine& engine, uintptr_t set, const Info* info,
                                       const Guid* interface_class, uint32_t index, Data* data) {
    static_assert(sizeof(Guid) == sizeof(Win32Guid));
    const auto found = engine.sets.find(set);
    if (found == engine.sets.end()) return w32::invalid_handle;
    if (interface_class == nullptr || data == nullptr) return w32::invalid_parameter;
    if (engine_records::wrong_size(data)) return w32::invalid_user_buffer;
    std::vector<size_t> members = found->second;
    if (info != nullptr) {
        if (engine_records::wrong_size(info)) return w32::invalid_user_buffer;
        size_t probe = 0;
        if (!engine_records::member(members, info->Reserved, &probe)) return w32::invalid_parameter;
        members = {probe};
    }
    std::vector<size_t> of_class;
    for (size_t m : members) {
        if (engine_records::same_guid(interface_class, engine.probes[m].setup.interface_class)) of_class.push_back(m);
    }
    if (index >= of_class.size()) return w32::no_more_items;
    data->InterfaceClassGuid = *interface_class;
    data->Flags = engine_records::INTERFACE_ACTIVE;
    data->Reserved = of_class[index] + 1;
    return w32::success;
}

// The two-call query: no record and size 0 fails with insufficient_buffer,
// then a record of *required bytes gets the path. *required, when given,
// is set as soon as the interface record is valid, on failure too.
template <typename Data, typename Detail, typename Size, typename Info>
uint32_t engine_device_interface_detail(const Win32Engine& engine, uintptr_t set, const Data* data, Detail* detail,
                                        uint32_t detail_size, Size* required, Info* info) {
    const auto found = engine.sets.find(set);
    if (found == engine.sets.end()) return w32::invalid_handle;
    if (data == nullptr) return w32::invalid_parameter;
    if (engine_records::wrong_size(data)) return w32::invalid_user_buffer;
    size_t probe = 0;
    if (!engine_records::member(found->second, data->Reserved, &probe)) return w32::invalid_parameter;

    const std::wstring& path = engine.probes[probe].setup.path;
    const size_t path_bytes = (path.size() + 1) * sizeof(wchar_t);
    const auto needed = static_cast<uint32_t>(sizeof(uint32_t) + path_bytes);  // cbSize, then the path
    if (required != nullptr) *required = needed;
    if (detail == nullptr) return detail_size == 0 ? w32::insufficient_buffer : w32::invalid_user_buffer;
    // The detail record's size is its head: cbSize and one path character.
    if (engine_records::wrong_size(detail)) return w32::invalid_user_buffer;
    if (detail_size < needed) return w32::insufficient_buffer;
    if (info != nullptr && engine_records::wrong_size(info)) return w32::invalid_user_buffer;
    static_assert(sizeof detail->DevicePath[0] == sizeof(wchar_t));
    std::memcpy(detail->DevicePath, path.c_str(), path_bytes);
    if (info != nullptr) engine_records::fill(info, probe);
    return w32::success;
}

// The device's instance id, in the two-call size protocol: *required (in
// characters, with the terminator) is set once the record is valid.
template <typename Info, typename Size>
uint32_t engine_device_instance_id(const Win32Engine& engine, uintptr_t set, const Info* info, wchar_t* id,
                                   uint32_t id_size, Size* required) {
    const auto found = engine.sets.find(set);
    if (found == engine.sets.end()) return w32::invalid_handle;
    if (info == nullptr) return w32::invalid_parameter;
    if (engine_records::wrong_size(info)) return w32::invalid_user_buffer;
    size_t probe = 0;
    if (!engine_records::member(found->second, info->Reserved, &probe)) return w32::invalid_parameter;
    const std::wstring text = engine_instance_id(engine.probes[probe]);
    const auto needed = static_cast<uint32_t>(text.size() + 1);
    if (required != nullptr) *required = needed;
    if (id == nullptr || id_size < needed) return w32::insufficient_buffer;
    std::memcpy(id, text.c_str(), needed * sizeof(wchar_t));
    return w32::success;
}

// CM_Get_Device_IDW into the caller's buffer of `length` characters.
inline uint32_t engine_device_id(const Win32Engine& engine, uint32_t devnode, wchar_t* buffer, uint32_t length) {
    if (buffer == nullptr) return cr::invalid_pointer;
    std::wstring text;
    if (const uint32_t result = engine_devnode_id(engine, devnode, &text); result != cr::success) return result;
    if (length < text.size() + 1) return cr::buffer_small;
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return cr::success;
}
