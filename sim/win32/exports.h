// The platform's SetupAPI and WinUSB calls over the engine, written once
// for both adapters (exports.cpp): in process they are link/platform.h's
// own functions; in the Wine DLL they are exported as sim_<name>, which
// the DLLs' export tables forward to. Each call is recorded, open to
// injected outcomes (calls.h) and served by the engine. What differs
// between the two adapters, each gives by defining these functions.
#pragma once

#include <cstdint>

#include "link/platform.h"
#include "sim/win32/engine.h"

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
#endif
