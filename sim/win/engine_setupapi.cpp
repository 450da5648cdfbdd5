// SetupAPI over the emulated probes: the device information set of the
// CMSIS-DAP v2 interface class, one interface per probe, its detail record
// with the device path. Everything else (other classes, sets the engine did
// not create) goes to Wine's own SetupAPI, which Wine's DLLs rely on.
#include <windows.h>
// setupapi.h needs windows.h first.
#include <setupapi.h>

#include <cstddef>
#include <cstring>

#include "sim/win/engine.h"

namespace {

// The test DLLs write out the constants the program shares from link/ on
// their own, so that a wrong one in the program does not go unnoticed.
// {CDB3B5AD-293B-4663-AA36-1AAE46463776}, the CMSIS-DAP v2 interface class.
const GUID PROBE_CLASS = {0xCDB3B5AD, 0x293B, 0x4663, {0xAA, 0x36, 0x1A, 0xAE, 0x46, 0x46, 0x37, 0x76}};
// {36FC9E60-C465-11CF-8056-444553540000}, the USB device setup class.
const GUID USB_SETUP_CLASS = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The address of this object serves as the HDEVINFO. The probes themselves stay in the engine, so
// each set sees the same list.
struct DeviceSet {
    char tag[8] = "probes";
};

// A null class pointer matches nothing, which sends such a lookup on to the real SetupAPI.
bool same_guid(const GUID* a, const GUID& b) {
    return a != nullptr && std::memcmp(a, &b, sizeof b) == 0;
}

// Compares the handle by address and never dereferences it, so a foreign handle can be asked
// about. It uses engine_state() because the question must not set up the engine.
bool ours(HDEVINFO set) {
    return engine_state().sets.count(set) != 0;
}

// The cast switches off type checking: Fn has to repeat the real function's parameters and its
// WINAPI calling convention exactly, or the call would corrupt the stack.
template <typename Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(engine_real_setupapi(name)));
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Clears the last error, so that a caller reading it after a success does not find one left by an
// earlier call.
BOOL succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The probe a record points at (Reserved holds its index + 1), or nullptr.
EngineProbe* probe_at(Engine& state, ULONG_PTR reserved) {
    if (reserved == 0 || reserved > state.probes.size()) return nullptr;
    return &state.probes[reserved - 1];
}

// The record sizes Windows checks on each architecture, as the program must
// set them. The detail record's cbSize is the size of the record and
// nothing else: 6 on x86, 8 on x64. (Wine's own 64-bit SetupAPI also takes
// 6 and 7; Windows refuses them.)
#ifdef _WIN64
constexpr DWORD DETAIL_CB_SIZE = 8;
static_assert(sizeof(SP_DEVINFO_DATA) == 32 && sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
#else
constexpr DWORD DETAIL_CB_SIZE = 6;
static_assert(sizeof(SP_DEVINFO_DATA) == 28 && sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
#endif
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == DETAIL_CB_SIZE);

}  // namespace

extern "C" __declspec(dllexport) HDEVINFO WINAPI sim_SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator,
                                                                          HWND parent, DWORD flags) {
    // Both conditions are needed: without DIGCF_DEVICEINTERFACE the GUID names a setup class, not
    // an interface class.
    if (!same_guid(class_guid, PROBE_CLASS) || (flags & DIGCF_DEVICEINTERFACE) == 0) {
        using Fn = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
        return real<Fn>("SetupDiGetClassDevsW")(class_guid, enumerator, parent, flags);
    }
    Engine& state = engine();
    engine_trace(state, "SetupDiGetClassDevsW flags 0x%lx", flags);
    // This function reports failure as INVALID_HANDLE_VALUE, not null; the last error is already
    // set.
    if (engine_injected_failure(state, "SetupDiGetClassDevsW")) return INVALID_HANDLE_VALUE;
    auto* set = new DeviceSet;
    // Registering the set is what makes ours() route later calls here. It is handed out even with
    // no probes configured; the first enumeration then reports ERROR_NO_MORE_ITEMS.
    state.sets.insert(set);
    SetLastError(ERROR_SUCCESS);
    return set;
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index,
                                                                       PSP_DEVINFO_DATA info) {
    if (!ours(set)) {
        using Fn = BOOL(WINAPI*)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
        return real<Fn>("SetupDiEnumDeviceInfo")(set, index, info);
    }
    Engine& state = engine();
    engine_trace(state, "SetupDiEnumDeviceInfo %lu", index);
    if (info == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (info->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    // This error is the normal end of the caller's walk, with index counting from 0.
    if (index >= state.probes.size()) return fail(ERROR_NO_MORE_ITEMS);
    info->ClassGuid = USB_SETUP_CLASS;
    info->DevInst = index + 1;
    // Links the record to its probe for a later interface enumeration, in the 1-based form
    // probe_at() expects.
    info->Reserved = index + 1;
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info,
                                                                             const GUID* interface_class,
                                                                             DWORD index,
                                                                             PSP_DEVICE_INTERFACE_DATA data) {
    if (!ours(set)) {
        using Fn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
        return real<Fn>("SetupDiEnumDeviceInterfaces")(set, info, interface_class, index, data);
    }
    Engine& state = engine();
    engine_trace(state, "SetupDiEnumDeviceInterfaces %lu", index);
    if (engine_injected_failure(state, "SetupDiEnumDeviceInterfaces")) return FALSE;
    if (data == nullptr || interface_class == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    // The set holds no interface of another class, so the walk ends at once instead of failing as
    // a bad call.
    if (!same_guid(interface_class, PROBE_CLASS)) return fail(ERROR_NO_MORE_ITEMS);

    // Each probe exposes one interface of the class.
    ULONG_PTR probe = index + 1;
    // With a device record, index counts the interfaces of that device, so just 0 exists; without
    // one it walks all probes. A record for probe 2 with index 0 gives probe 2, and with index 1
    // the end of the walk.
    if (info != nullptr) {
        if (info->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
        if (probe_at(state, info->Reserved) == nullptr) return fail(ERROR_INVALID_PARAMETER);
        if (index != 0) return fail(ERROR_NO_MORE_ITEMS);
        probe = info->Reserved;
    }
    // Ends the walk without a device record: with two probes, index 2 becomes 3 and is refused.
    // The largest DWORD index wraps to 0, which is refused too.
    if (probe_at(state, probe) == nullptr) return fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = PROBE_CLASS;
    data->Flags = SPINT_ACTIVE;
    // The detail call finds the probe through this value alone.
    data->Reserved = probe;
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_SetupDiGetDeviceInterfaceDetailW(
    HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detail_size,
    PDWORD required_size, PSP_DEVINFO_DATA info) {
    if (!ours(set)) {
        using Fn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_W, DWORD,
                                 PDWORD, PSP_DEVINFO_DATA);
        return real<Fn>("SetupDiGetDeviceInterfaceDetailW")(set, data, detail, detail_size, required_size, info);
    }
    Engine& state = engine();
    engine_trace(state, "SetupDiGetDeviceInterfaceDetailW %s", detail == nullptr ? "size" : "detail");
    if (detail != nullptr && engine_injected_failure(state, "SetupDiGetDeviceInterfaceDetailW")) return FALSE;
    if (data == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    EngineProbe* probe = probe_at(state, data->Reserved);
    if (probe == nullptr) return fail(ERROR_INVALID_PARAMETER);

    const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                            (probe->path.size() + 1) * sizeof(WCHAR));
    if (required_size != nullptr) *required_size = needed;
    if (detail == nullptr) return fail(detail_size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
    // As on Windows, the size field must hold the size of the record itself.
    if (detail->cbSize != DETAIL_CB_SIZE) return fail(ERROR_INVALID_USER_BUFFER);
    if (detail_size < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (info != nullptr) {
        if (info->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
        info->ClassGuid = USB_SETUP_CLASS;
        info->DevInst = static_cast<DWORD>(data->Reserved);
        info->Reserved = data->Reserved;
    }
    std::memcpy(detail->DevicePath, probe->path.c_str(), (probe->path.size() + 1) * sizeof(WCHAR));
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (!ours(set)) {
        using Fn = BOOL(WINAPI*)(HDEVINFO);
        return real<Fn>("SetupDiDestroyDeviceInfoList")(set);
    }
    Engine& state = engine();
    engine_trace(state, "SetupDiDestroyDeviceInfoList");
    // Once erased, the handle no longer counts as ours, so further calls with it go to the real
    // SetupAPI. Sets still registered when the process ends are traced as left open.
    state.sets.erase(set);
    // HDEVINFO is an untyped pointer; the cast restores the type the set was created with, as
    // delete requires.
    delete static_cast<DeviceSet*>(set);
    return succeed();
}
