// SetupAPI and the Configuration Manager over the engine's probes: each
// probe is one device with one device interface of its class. Records are
// checked as SetupAPI checks them: a record's cbSize must be its size on
// the caller's architecture.
#include <cstring>
#include <string>
#include <vector>

#include "sim/win32/exports.h"

namespace {

// Set in each interface record that SetupDiEnumDeviceInterfaces fills.
constexpr DWORD INTERFACE_ACTIVE = 0x1;  // SPINT_ACTIVE

// The Configuration Manager answers with its own codes and leaves the last
// error alone; an injected failure is that code.
CONFIGRET end_cm(Win32Engine& engine, Win32Call& call, uint32_t result) {
    // The code is finished into the record first; after adapter_done only the parameter may be
    // used, as the record may have been dropped.
    call_end(call, result);
    adapter_done(engine, call);
    return result;
}

// The members of a set the engine made, or nullptr.
const std::vector<size_t>* members_of(const Win32Engine& engine, HDEVINFO set) {
    // find is used so that an unknown handle does not create a set. The pointer leads into
    // engine.sets, so it holds only until that set is destroyed. The callers turn nullptr into
    // invalid_handle.
    const auto found = engine.sets.find(call_handle(set));
    return found == engine.sets.end() ? nullptr : &found->second;
}

// The probe a record names (Reserved: its number plus one), if it belongs to the set.
bool member(const std::vector<size_t>& members, ULONG_PTR tag, size_t* probe) {
    // With members 2 and 5, tag 6 gives probe 5, while tag 5 matches nothing. The offset of one
    // means that a zeroed record, tag 0, names no probe.
    for (size_t m : members) {
        if (m + 1 != tag) continue;
        *probe = m;
        return true;
    }
    // *probe is left alone here, so callers must look at the return value before they use it.
    return false;
}

template <typename Record>
bool wrong_size(const Record* record) {
    // Record is deduced from the pointer, so one check serves the device, interface and detail
    // records. The pointer must not be null; each caller tests that first.
    return record->cbSize != sizeof(Record);
}

void fill(PSP_DEVINFO_DATA info, size_t probe) {
    // cbSize is not written: the callers have already checked the caller's value. Reserved gets
    // the probe's number plus one, the tag that member later looks up when the record is handed
    // back.
    std::memcpy(&info->ClassGuid, &USB_DEVICE_CLASS, sizeof USB_DEVICE_CLASS);
    info->DevInst = engine_devnode(probe);
    info->Reserved = probe + 1;
}

}  // namespace

ENGINE_CALL(HDEVINFO, SetupDiGetClassDevsW)(const GUID* class_guid, [[maybe_unused]] PCWSTR enumerator,
                                         [[maybe_unused]] HWND parent, DWORD flags) {
    FOREIGN(adapter_foreign_class(class_guid, flags), SetupDiGetClassDevsW, class_guid, enumerator, parent, flags);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiGetClassDevsW");
    call.flags = flags;
    if (class_guid != nullptr) std::memcpy(call.interface_class, class_guid, sizeof call.interface_class);
    // The order of the choices matters: an injected outcome wins over the check for a null class.
    const uint32_t error = engine.calls.injected ? engine.calls.injected_error
                           : class_guid == nullptr ? w32::invalid_parameter
                                                   : w32::success;
    // An injected success is an empty set.
    const bool listed = !engine.calls.injected && (flags & DIGCF_DEVICEINTERFACE) != 0;
    if (error == 0) {
        Win32Guid wanted;
        std::memcpy(&wanted, class_guid, sizeof wanted);
        // The set's handle goes into the record and is read back below before call_result, which
        // may let the record go.
        call.result = engine_class_devs(engine, wanted, listed, (flags & DIGCF_PRESENT) != 0);
    }
    const uintptr_t set = call.result;
    return call_result(engine, call, error) ? reinterpret_cast<HDEVINFO>(set) : INVALID_HANDLE_VALUE;
}

ENGINE_CALL(BOOL, SetupDiEnumDeviceInfo)(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) {
    FOREIGN(adapter_foreign_set(set), SetupDiEnumDeviceInfo, set, index, info);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiEnumDeviceInfo");
    call.handle = call_handle(set);
    call.index = index;
    if (engine.calls.injected) return call_injected(engine, call);
    const std::vector<size_t>* members = members_of(engine, set);
    // The checks run from the set to the pointer to the record's size to the index, and the first
    // that fails gives the error. The size can be read only once info is known not to be null.
    if (members == nullptr) return call_result(engine, call, w32::invalid_handle);
    if (info == nullptr) return call_result(engine, call, w32::invalid_parameter);
    if (wrong_size(info)) return call_result(engine, call, w32::invalid_user_buffer);
    // This is how a caller's loop ends: in a set of 3 devices, indexes 0 to 2 are served and index
    // 3 gets no_more_items. An empty set gives it at index 0.
    if (index >= members->size()) return call_result(engine, call, w32::no_more_items);
    fill(info, (*members)[index]);
    return call_result(engine, call, w32::success);
}

ENGINE_CALL(BOOL, SetupDiEnumDeviceInterfaces)(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* interface_class,
                                               DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    FOREIGN(adapter_foreign_set(set), SetupDiEnumDeviceInterfaces, set, info, interface_class, index, data);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiEnumDeviceInterfaces");
    call.handle = call_handle(set);
    call.index = index;
    if (interface_class != nullptr) std::memcpy(call.interface_class, interface_class, sizeof call.interface_class);
    if (engine.calls.injected) return call_injected(engine, call);
    const std::vector<size_t>* members = members_of(engine, set);
    if (members == nullptr) return call_result(engine, call, w32::invalid_handle);
    if (interface_class == nullptr || data == nullptr) return call_result(engine, call, w32::invalid_parameter);
    if (wrong_size(data)) return call_result(engine, call, w32::invalid_user_buffer);
    // The interfaces of the class: of the one device given, or of the whole set.
    std::vector<size_t> devices = *members;
    if (info != nullptr) {
        if (wrong_size(info)) return call_result(engine, call, w32::invalid_user_buffer);
        size_t probe = 0;
        // The device record must come from this set. A tag from another set is refused unless the
        // same probe is a member here too.
        if (!member(devices, info->Reserved, &probe)) return call_result(engine, call, w32::invalid_parameter);
        devices = {probe};
    }
    // Filtering comes before the index is applied, so index counts only matching interfaces. If
    // probes 0 and 2 of 0, 1 and 2 have the class, index 1 gives probe 2 and index 2 gives
    // no_more_items.
    std::erase_if(devices, [&](size_t m) {
        return std::memcmp(interface_class, &engine.probes[m].setup.interface_class, sizeof *interface_class) != 0;
    });
    if (index >= devices.size()) return call_result(engine, call, w32::no_more_items);
    data->InterfaceClassGuid = *interface_class;
    data->Flags = INTERFACE_ACTIVE;
    // The same tag as in a device record, so SetupDiGetDeviceInterfaceDetailW can find the probe
    // with member.
    data->Reserved = devices[index] + 1;
    return call_result(engine, call, w32::success);
}

ENGINE_CALL(BOOL, SetupDiGetDeviceInterfaceDetailW)(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                    PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detail_size,
                                                    PDWORD required_size, PSP_DEVINFO_DATA info) {
    FOREIGN(adapter_foreign_set(set), SetupDiGetDeviceInterfaceDetailW, set, data, detail, detail_size, required_size,
            info);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiGetDeviceInterfaceDetailW");
    call.handle = call_handle(set);
    call.length = detail_size;
    call.result = call_handle(detail);
    if (engine.calls.injected) return call_injected(engine, call);
    const std::vector<size_t>* members = members_of(engine, set);
    if (members == nullptr) return call_result(engine, call, w32::invalid_handle);
    if (data == nullptr) return call_result(engine, call, w32::invalid_parameter);
    if (wrong_size(data)) return call_result(engine, call, w32::invalid_user_buffer);
    size_t probe = 0;
    // Only Reserved picks the probe; the record's class and flags are not looked at again.
    if (!member(*members, data->Reserved, &probe)) return call_result(engine, call, w32::invalid_parameter);

    // The two-call query: no record and size 0 fails with insufficient_buffer,
    // then a record of *required_size bytes gets the path. *required_size,
    // when given, is set as soon as the interface record is valid.
    const std::wstring& path = engine.probes[probe].setup.path;
    // The terminator is counted. With a 2-byte wchar_t, a path of 10 characters takes 22 bytes and
    // needed is 26; with a 4-byte one they are 44 and 48.
    const size_t path_bytes = (path.size() + 1) * sizeof(wchar_t);
    const auto needed = static_cast<DWORD>(sizeof(DWORD) + path_bytes);  // cbSize, then the path
    if (required_size != nullptr) *required_size = needed;
    // Without a record only size 0 counts as a size query. A null record with any other size is a
    // bad buffer, though *required_size has been set by then.
    if (detail == nullptr) {
        return call_result(engine, call, detail_size == 0 ? w32::insufficient_buffer : w32::invalid_user_buffer);
    }
    // The detail record's size is its head: cbSize and one path character.
    if (wrong_size(detail)) return call_result(engine, call, w32::invalid_user_buffer);
    // The caller can try again with *required_size, which was set above. A larger buffer than
    // needed is accepted.
    if (detail_size < needed) return call_result(engine, call, w32::insufficient_buffer);
    // The optional device record is checked before anything is copied, so a bad one leaves the
    // detail buffer untouched.
    if (info != nullptr && wrong_size(info)) return call_result(engine, call, w32::invalid_user_buffer);
    static_assert(sizeof detail->DevicePath[0] == sizeof(wchar_t));
    // path_bytes includes the terminator, so the path needs no separate one. cbSize stays as the
    // caller set it.
    std::memcpy(detail->DevicePath, path.c_str(), path_bytes);
    if (info != nullptr) fill(info, probe);
    return call_result(engine, call, w32::success);
}

ENGINE_CALL(BOOL, SetupDiDestroyDeviceInfoList)(HDEVINFO set) {
    FOREIGN(adapter_foreign_set(set), SetupDiDestroyDeviceInfoList, set);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiDestroyDeviceInfoList");
    call.handle = call_handle(set);
    // The set is removed only by the engine call below, so after an injected outcome its handle
    // still finds its members.
    if (engine.calls.injected) return call_injected(engine, call);
    return call_result(engine, call, engine_destroy_set(engine, call_handle(set)));
}

ENGINE_CALL(BOOL, SetupDiGetDeviceInstanceIdW)(HDEVINFO set, PSP_DEVINFO_DATA info, LPWSTR instance_id,
                                               DWORD id_size, PDWORD required) {
    FOREIGN(adapter_foreign_set(set), SetupDiGetDeviceInstanceIdW, set, info, instance_id, id_size, required);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiGetDeviceInstanceIdW");
    call.handle = call_handle(set);
    call.length = id_size;
    if (engine.calls.injected) return call_injected(engine, call);
    const std::vector<size_t>* members = members_of(engine, set);
    if (members == nullptr) return call_result(engine, call, w32::invalid_handle);
    if (info == nullptr) return call_result(engine, call, w32::invalid_parameter);
    if (wrong_size(info)) return call_result(engine, call, w32::invalid_user_buffer);
    size_t probe = 0;
    if (!member(*members, info->Reserved, &probe)) return call_result(engine, call, w32::invalid_parameter);
    // The two-call size protocol: *required (in characters, with the
    // terminator) is set once the record is valid.
    const std::wstring text = engine_instance_id(engine.probes[probe]);
    // Counted in characters, unlike the byte count of the interface detail: an identifier of 20
    // characters needs 21, so an id_size of 20 fails and 21 is enough.
    const auto needed = static_cast<DWORD>(text.size() + 1);
    if (required != nullptr) *required = needed;
    // A null buffer gives insufficient_buffer whatever id_size says, so a size query need not pass
    // 0. Nothing is cut short to fit: the caller gets the whole identifier or none of it.
    if (instance_id == nullptr || id_size < needed) return call_result(engine, call, w32::insufficient_buffer);
    static_assert(sizeof(WCHAR) == sizeof(wchar_t));
    // needed is in characters and memcpy takes bytes, hence the factor.
    std::memcpy(instance_id, text.c_str(), needed * sizeof(wchar_t));
    return call_result(engine, call, w32::success);
}

ENGINE_CALL(CONFIGRET, CM_Get_Parent)(PDEVINST parent, DEVINST devnode, [[maybe_unused]] ULONG flags) {
    FOREIGN(adapter_foreign_devnode(devnode), CM_Get_Parent, parent, devnode, flags);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "CM_Get_Parent");
    call.index = devnode;
    if (engine.calls.injected) return end_cm(engine, call, engine.calls.injected_error);
    uint32_t found = 0;
    // The engine writes to a local and *parent is set only on success, so a failed call leaves the
    // caller's value alone. Success must not be returned for the null pointer, since parent would
    // then be null as well.
    const uint32_t result = engine_parent_devnode(engine, devnode, parent == nullptr ? nullptr : &found);
    if (result == cr::success) *parent = found;
    return end_cm(engine, call, result);
}

ENGINE_CALL(CONFIGRET, CM_Get_Device_IDW)(DEVINST devnode, LPWSTR buffer, ULONG length, [[maybe_unused]] ULONG flags) {
    FOREIGN(adapter_foreign_devnode(devnode), CM_Get_Device_IDW, devnode, buffer, length, flags);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "CM_Get_Device_IDW");
    call.index = devnode;
    call.length = length;
    if (engine.calls.injected) return end_cm(engine, call, engine.calls.injected_error);
    // The buffer is tested before the devnode, so a null buffer gives invalid_pointer even when
    // the devnode is unknown too.
    if (buffer == nullptr) return end_cm(engine, call, cr::invalid_pointer);
    std::wstring text;
    // The identifier is fetched whole into a local string, so the caller's buffer is not touched
    // until both the devnode and the length have been accepted.
    if (const uint32_t result = engine_devnode_id(engine, devnode, &text); result != cr::success) {
        return end_cm(engine, call, result);
    }
    // length counts characters and must leave room for the terminator. This call has no way to
    // report the size needed, so the caller learns only that the buffer is too small.
    if (length < text.size() + 1) return end_cm(engine, call, cr::buffer_small);
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return end_cm(engine, call, cr::success);
}
