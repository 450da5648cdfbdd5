// The platform's SetupAPI and WinUSB calls over the engine, written once
// for both adapters (setupapi.cpp, winusb.cpp): in process they are
// link/platform.h's own functions; in the Wine DLL they are exported as
// sim_<name>, which the DLLs' export tables forward to. Each call is
// recorded, takes an injected outcome when one strikes (calls.h), and is
// otherwise served by the engine, which fills the caller's records. What
// differs between the two adapters, each gives by defining the adapter_
// functions below.
#pragma once

#include <cstdint>

#include "link/platform.h"
#include "sim/win32/engine.h"
#include "sim/win32/platform_codes.h"

// The engine, its clock read.
Win32Engine& adapter_engine();
// The engine's handle for the device handle WinUsb_Initialize is given;
// the call's path is the device's where the adapter can tell.
uintptr_t adapter_device(Win32Engine& engine, HANDLE device, Win32Call& call);
// The engine's handle for an interface handle, with any device handle the
// system has closed since told to the engine.
uintptr_t adapter_interface(Win32Engine& engine, WINUSB_INTERFACE_HANDLE iface);
// Waits that long (ENGINE_FOREVER: for ever) on the adapter's clock and
// moves the engine's on; returns the time waited.
uint64_t adapter_wait(Win32Engine& engine, uint64_t milliseconds);
// A call has ended; its record may be dropped.
void adapter_done(Win32Engine& engine, const Win32Call& call);

#ifdef _WIN32
// Under Wine, what is not the engine's goes to Wine's own SetupAPI: other
// classes, and the sets and devnodes Wine's own DLLs ask about.
bool adapter_foreign_class(const GUID* interface_class, DWORD flags);
bool adapter_foreign_set(HDEVINFO set);
bool adapter_foreign_devnode(DEVINST devnode);
FARPROC adapter_real_setupapi(const char* name);

// The DLL exports each call as sim_<name>; what is foreign goes to Wine's
// own function of that name, with the type the SDK declares for it.
#define ENGINE_CALL(type, name) extern "C" __declspec(dllexport) type WINAPI sim_##name
#define FOREIGN(test, name, ...) \
    if (test)                     \
    return reinterpret_cast<decltype(&name)>(reinterpret_cast<void*>(adapter_real_setupapi(#name)))(__VA_ARGS__)
#else
// In process each call is the platform function itself, and nothing is foreign.
#define ENGINE_CALL(type, name) extern "C" type name
#define FOREIGN(test, name, ...)
#endif

inline uintptr_t call_handle(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// Ends a call: its record, the adapter's turn, then the last error (the
// adapter's files must not leave theirs). TRUE on success.
inline BOOL call_result(Win32Engine& engine, Win32Call& call, uint32_t error) {
    call_end(call, error);
    adapter_done(engine, call);
    SetLastError(error);
    return error == 0 ? TRUE : FALSE;
}

// Ends a call with its injected outcome.
inline BOOL call_injected(Win32Engine& engine, Win32Call& call) {
    return call_result(engine, call, engine.calls.injected_error);
}
