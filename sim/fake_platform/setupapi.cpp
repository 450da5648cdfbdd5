// SetupAPI over the fake probes: each probe is one device with one device
// interface of its class. Records are checked as SetupAPI checks them
// (cbSize), the detail query follows the two-call size protocol, and a
// call that succeeds leaves last error 0.
#include <cstring>

#include "sim/fake_platform/fake_state.h"

namespace {

// GUID_DEVCLASS_USB, the setup class of the devices in a set.
constexpr GUID USB_DEVICE_CLASS = {0x36FC9E60u, 0xC465u, 0x11CFu, {0x80u, 0x56u, 0x44u, 0x45u, 0x53u, 0x54u, 0x00u, 0x00u}};
constexpr DWORD SPINT_ACTIVE = 0x1u;

bool same_guid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Written out here on its own rather than taken from link/, so that a wrong
// size in the product does not go unnoticed.
constexpr DWORD detail_head_size() {
    return static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + sizeof(WCHAR));
}

// Probes tag the records they fill with their number plus one.
ULONG_PTR tag_of(size_t probe) {
    return static_cast<ULONG_PTR>(probe + 1);
}

// The member probes of a set, or nullptr for a handle that is not a set.
const std::vector<size_t>* members_of(HDEVINFO set) {
    auto& sets = fake_state().sets;
    const auto found = sets.find(fake_id(set));
    return found == sets.end() ? nullptr : &found->second;
}

// The probe a record tagged by this fake names, if it belongs to the set.
bool member_probe(const std::vector<size_t>& members, ULONG_PTR tag, size_t* probe) {
    for (size_t member : members) {
        if (tag_of(member) == tag) {
            *probe = member;
            return true;
        }
    }
    return false;
}

void fill_device_info(SP_DEVINFO_DATA* info, size_t probe) {
    info->ClassGuid = USB_DEVICE_CLASS;
    info->DevInst = static_cast<DWORD>(probe + 1);
    info->Reserved = tag_of(probe);
}

}  // namespace

extern "C" HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR, HWND, DWORD flags) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::SetupDiGetClassDevsW, injection);
    call.flags = flags;
    if (class_guid != nullptr) call.interface_class = *class_guid;
    if (injection.strikes) {
        fake_injected(call, injection);
        return injection.error == 0 ? fake_handle(fake_new_handle()) : INVALID_HANDLE_VALUE;
    }
    if (class_guid == nullptr) {
        fake_fail(call, ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    FakeState& state = fake_state();
    std::vector<size_t> members;
    // Without DIGCF_DEVICEINTERFACE the GUID names a setup class, which no
    // fake probe belongs to.
    if (flags & DIGCF_DEVICEINTERFACE) {
        for (size_t i = 0; i < state.probes.size(); ++i) {
            const FakeProbe& probe = state.probes[i];
            if (!same_guid(probe.config.interface_class, *class_guid)) continue;
            if ((flags & DIGCF_PRESENT) && probe.model.unplugged) continue;
            members.push_back(i);
        }
    }
    const uintptr_t set = fake_new_handle();
    state.sets[set] = std::move(members);
    call.result = set;
    fake_succeed(call);
    return fake_handle(set);
}

extern "C" BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::SetupDiEnumDeviceInfo, injection);
    call.handle = fake_id(set);
    call.index = index;
    if (injection.strikes) return fake_injected(call, injection);

    const std::vector<size_t>* members = members_of(set);
    if (members == nullptr) return fake_fail(call, ERROR_INVALID_HANDLE);
    if (info == nullptr) return fake_fail(call, ERROR_INVALID_PARAMETER);
    if (info->cbSize != sizeof(SP_DEVINFO_DATA)) return fake_fail(call, FAKE_ERROR_INVALID_USER_BUFFER);
    if (index >= members->size()) return fake_fail(call, ERROR_NO_MORE_ITEMS);
    fill_device_info(info, (*members)[index]);
    return fake_succeed(call);
}

extern "C" BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* interface_class,
                                            DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::SetupDiEnumDeviceInterfaces, injection);
    call.handle = fake_id(set);
    call.index = index;
    if (interface_class != nullptr) call.interface_class = *interface_class;
    if (injection.strikes) return fake_injected(call, injection);

    const std::vector<size_t>* members = members_of(set);
    if (members == nullptr) return fake_fail(call, ERROR_INVALID_HANDLE);
    if (interface_class == nullptr || data == nullptr) return fake_fail(call, ERROR_INVALID_PARAMETER);
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return fake_fail(call, FAKE_ERROR_INVALID_USER_BUFFER);

    // The interfaces of the class: of the one device named, or of the whole set.
    std::vector<size_t> found;
    const FakeState& state = fake_state();
    if (info != nullptr) {
        if (info->cbSize != sizeof(SP_DEVINFO_DATA)) return fake_fail(call, FAKE_ERROR_INVALID_USER_BUFFER);
        size_t probe = 0;
        if (!member_probe(*members, info->Reserved, &probe)) return fake_fail(call, ERROR_INVALID_PARAMETER);
        if (same_guid(state.probes[probe].config.interface_class, *interface_class)) found.push_back(probe);
    } else {
        for (size_t member : *members) {
            if (same_guid(state.probes[member].config.interface_class, *interface_class)) found.push_back(member);
        }
    }
    if (index >= found.size()) return fake_fail(call, ERROR_NO_MORE_ITEMS);

    data->InterfaceClassGuid = *interface_class;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = tag_of(found[index]);
    return fake_succeed(call);
}

extern "C" BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detail_size,
                                                 PDWORD required_size, PSP_DEVINFO_DATA info) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::SetupDiGetDeviceInterfaceDetailW, injection);
    call.handle = fake_id(set);
    call.length = detail_size;
    call.result = fake_id(detail);
    if (injection.strikes) return fake_injected(call, injection);

    const std::vector<size_t>* members = members_of(set);
    if (members == nullptr) return fake_fail(call, ERROR_INVALID_HANDLE);
    if (data == nullptr) return fake_fail(call, ERROR_INVALID_PARAMETER);
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return fake_fail(call, FAKE_ERROR_INVALID_USER_BUFFER);
    size_t probe = 0;
    if (!member_probe(*members, data->Reserved, &probe)) return fake_fail(call, ERROR_INVALID_PARAMETER);

    const std::wstring& path = fake_state().probes[probe].config.path;
    const DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
    if (detail == nullptr) {
        if (detail_size != 0) return fake_fail(call, FAKE_ERROR_INVALID_USER_BUFFER);
        if (required_size != nullptr) *required_size = needed;
        return fake_fail(call, ERROR_INSUFFICIENT_BUFFER);
    }
    if (detail->cbSize != detail_head_size()) return fake_fail(call, FAKE_ERROR_INVALID_USER_BUFFER);
    if (detail_size < needed) {
        if (required_size != nullptr) *required_size = needed;
        return fake_fail(call, ERROR_INSUFFICIENT_BUFFER);
    }
    if (info != nullptr && info->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return fake_fail(call, FAKE_ERROR_INVALID_USER_BUFFER);
    }

    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    if (info != nullptr) fill_device_info(info, probe);
    if (required_size != nullptr) *required_size = needed;
    return fake_succeed(call);
}

extern "C" BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::SetupDiDestroyDeviceInfoList, injection);
    call.handle = fake_id(set);
    if (injection.strikes) return fake_injected(call, injection);

    if (fake_state().sets.erase(fake_id(set)) == 0) return fake_fail(call, ERROR_INVALID_HANDLE);
    return fake_succeed(call);
}
