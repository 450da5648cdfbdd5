// SetupAPI exported from the test DLL: the CMSIS-DAP v2 interface class is
// served by the engine (sim/win32/setupapi.h); everything else (other
// classes, sets the engine did not make) goes to Wine's own SetupAPI,
// which Wine's DLLs rely on.
#include <windows.h>
// setupapi.h needs windows.h first.
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstring>

#include "sim/win/dll_state.h"
#include "sim/win32/setupapi.h"

namespace {

// Compares the GUID by value, so a caller's own copy matches; null is no match and leaves the call
// to Wine.
bool probe_class(const GUID* guid) {
    return guid != nullptr && std::memcmp(guid, &CMSIS_DAP_V2_CLASS, sizeof *guid) == 0;
}

bool ours(HDEVINFO set) {
    return dll_state_as_is().engine.sets.count(dll_id(set)) != 0;
}

// The cast checks nothing, so Fn must be the function's exact type; WINE_REAL ensures this by
// taking type and name from one token.
template <typename Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(dll_real_setupapi(name)));
}
// Wine's own function of that name, with the type the SDK declares for it.
#define WINE_REAL(name) real<decltype(&name)>(#name)

}  // namespace

extern "C" __declspec(dllexport) HDEVINFO WINAPI sim_SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator,
                                                                          HWND parent, DWORD flags) {
    // Both conditions are needed: without DIGCF_DEVICEINTERFACE, SetupAPI reads the GUID as a
    // setup class. Flags 0x12 (present, device interface) with the probe class reach the engine;
    // 0x02 with the same GUID goes to Wine.
    if (!probe_class(class_guid) || (flags & DIGCF_DEVICEINTERFACE) == 0) {
        return WINE_REAL(SetupDiGetClassDevsW)(class_guid, enumerator, parent, flags);
    }
    DllState& state = dll_state();
    dll_trace(state, "SetupDiGetClassDevsW flags 0x%lx", flags);
    // Tracing comes first, so a call made to fail still leaves its line. This function signals
    // failure with INVALID_HANDLE_VALUE, not null.
    if (dll_injected(state, "SetupDiGetClassDevsW")) return INVALID_HANDLE_VALUE;
    const uintptr_t set = engine_class_devs(state.engine, CMSIS_DAP_V2_CLASS, true, (flags & DIGCF_PRESENT) != 0);
    // The result is a handle, not a status for dll_end, so the last error is cleared here;
    // otherwise a caller could read a stale code.
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDEVINFO>(set);
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index,
                                                                       PSP_DEVINFO_DATA info) {
    // The set alone picks the route. Foreign sets leave before the trace, so Wine's own SetupAPI
    // calls add no lines to it.
    if (!ours(set)) {
        return WINE_REAL(SetupDiEnumDeviceInfo)(set, index, info);
    }
    DllState& state = dll_state();
    dll_trace(state, "SetupDiEnumDeviceInfo %lu", index);
    return dll_end(engine_enum_device_info(state.engine, dll_id(set), index, info));
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info,
                                                                             const GUID* interface_class,
                                                                             DWORD index,
                                                                             PSP_DEVICE_INTERFACE_DATA data) {
    if (!ours(set)) {
        return WINE_REAL(SetupDiEnumDeviceInterfaces)(set, info, interface_class, index, data);
    }
    DllState& state = dll_state();
    dll_trace(state, "SetupDiEnumDeviceInterfaces %lu", index);
    if (dll_injected(state, "SetupDiEnumDeviceInterfaces")) return FALSE;
    return dll_end(engine_enum_device_interfaces(state.engine, dll_id(set), info, interface_class, index, data));
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_SetupDiGetDeviceInterfaceDetailW(
    HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detail_size,
    PDWORD required_size, PSP_DEVINFO_DATA info) {
    if (!ours(set)) {
        return WINE_REAL(SetupDiGetDeviceInterfaceDetailW)(set, data, detail, detail_size, required_size, info);
    }
    DllState& state = dll_state();
    dll_trace(state, "SetupDiGetDeviceInterfaceDetailW %s", detail == nullptr ? "size" : "detail");
    // Callers usually ask twice: with a null detail for the size, then with a buffer. The null
    // test comes first, so a size query never consults dll_injected and only the second call can
    // be made to fail.
    if (detail != nullptr && dll_injected(state, "SetupDiGetDeviceInterfaceDetailW")) return FALSE;
    return dll_end(
        engine_device_interface_detail(state.engine, dll_id(set), data, detail, detail_size, required_size, info));
}

// DllMain reports any set still in engine.sets at process detach as left open.
extern "C" __declspec(dllexport) BOOL WINAPI sim_SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (!ours(set)) {
        return WINE_REAL(SetupDiDestroyDeviceInfoList)(set);
    }
    DllState& state = dll_state();
    dll_trace(state, "SetupDiDestroyDeviceInfoList");
    return dll_end(engine_destroy_set(state.engine, dll_id(set)));
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA info,
                                                                             PWSTR id, DWORD id_size,
                                                                             PDWORD required) {
    if (!ours(set)) {
        return WINE_REAL(SetupDiGetDeviceInstanceIdW)(set, info, id, id_size, required);
    }
    DllState& state = dll_state();
    dll_trace(state, "SetupDiGetDeviceInstanceIdW %lu", id_size);
    // Unlike the interface detail call, a size query can be made to fail here too.
    if (dll_injected(state, "SetupDiGetDeviceInstanceIdW")) return FALSE;
    return dll_end(engine_device_instance_id(state.engine, dll_id(set), info, id, id_size, required));
}

// Devnodes of the engine's own range are its probes', the rest Wine's.
extern "C" __declspec(dllexport) CONFIGRET WINAPI sim_CM_Get_Parent(PDEVINST parent, DEVINST devnode, ULONG flags) {
    if (!engine_owns_devnode(devnode)) {
        return WINE_REAL(CM_Get_Parent)(parent, devnode, flags);
    }
    DllState& state = dll_state();
    dll_trace(state, "CM_Get_Parent 0x%lx", devnode);
    uint32_t found = 0;
    // A null parent is passed on as null for the engine to judge; the write below relies on that
    // not giving CR_SUCCESS. On failure *parent stays untouched.
    const uint32_t result = engine_parent_devnode(state.engine, devnode, parent == nullptr ? nullptr : &found);
    if (result == CR_SUCCESS) *parent = found;
    // Configuration Manager calls return their status directly, so neither dll_end nor the last
    // error is involved.
    return result;
}

extern "C" __declspec(dllexport) CONFIGRET WINAPI sim_CM_Get_Device_IDW(DEVINST devnode, PWSTR buffer, ULONG length,
                                                                       ULONG flags) {
    if (!engine_owns_devnode(devnode)) {
        return WINE_REAL(CM_Get_Device_IDW)(devnode, buffer, length, flags);
    }
    DllState& state = dll_state();
    dll_trace(state, "CM_Get_Device_IDW 0x%lx", devnode);
    // The cast below holds only if both types have one size. With a 4-byte wchar_t, a
    // 200-character buffer of 400 bytes could receive 800.
    static_assert(sizeof(WCHAR) == sizeof(wchar_t));
    return engine_device_id(state.engine, devnode, reinterpret_cast<wchar_t*>(buffer), length);
}
