// What the Wine DLL gives the engine's calls (sim/win32/exports.h). The
// device handles are Wine's own, from its real CreateFileW on the probes'
// device entries: WinUsb_Initialize tells the probe by the opened file's
// name, and a handle the program has closed is found closed before each
// call. Reads wait in real time. Each call ends as a line of the trace.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/win/dll_state.h"
#include "sim/win32/exports.h"

namespace {

uintptr_t id(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// The opened file's own name: the last component of its final path.
std::wstring opened_name(HANDLE device) {
    wchar_t path[1024];
    const DWORD length = GetFinalPathNameByHandleW(device, path, 1024, 0);
    if (length == 0 || length >= 1024) return {};
    std::wstring name(path, length);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    return name;
}

// The bytes of one transfer, for the trace.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

// A policy's value as a number: one byte, or four little-endian.
unsigned long policy_value(const Win32Call& call) {
    unsigned long value = 0;
    for (size_t i = call.bytes.size(); i > 0; --i) value = value << 8 | call.bytes[i - 1];
    return value;
}

void trace_call(DllState& state, const Win32Call& call) {
    const char* name = call.function.c_str();
    const std::string failure = call.ok ? "" : " fails with " + std::to_string(call.error);
    if (call.function == "WinUsb_Initialize") {
        dll_trace(state, "%s %ls%s", name, call.path.c_str(), failure.c_str());
    } else if (call.function == "WinUsb_WritePipe") {
        dll_trace(state, "%s 0x%02x %s%s", name, call.pipe, hex(call.bytes).c_str(), failure.c_str());
        if (call.zero_packet) dll_trace(state, "zero-length packet 0x%02x", call.pipe);
    } else if (call.function == "WinUsb_ReadPipe") {
        const std::string received = call.ok ? " -> " + hex(call.bytes) : failure;
        dll_trace(state, "%s 0x%02x %u timeout %u%s", name, call.pipe, call.length, call.timeout, received.c_str());
    } else if (call.function == "WinUsb_SetPipePolicy") {
        dll_trace(state, "%s 0x%02x %u %lu%s", name, call.pipe, call.index, policy_value(call), failure.c_str());
    } else {
        dll_trace(state, "%s%s", name, failure.c_str());
    }
}

}  // namespace

Win32Engine& adapter_engine() {
    return dll_state().engine;
}

uintptr_t adapter_device(Win32Engine& engine, HANDLE device, Win32Call& call) {
    call.path = opened_name(device);
    size_t probe = 0;
    if (!call.path.empty() && engine_probe_named(engine, call.path, &probe)) {
        engine_adopt_device(engine, id(device), probe);
    }
    return id(device);
}

// The program closes device handles with the system's CloseHandle, which
// the engine does not see: a handle that is no file any more is closed.
uintptr_t adapter_interface(Win32Engine& engine, WINUSB_INTERFACE_HANDLE iface) {
    uintptr_t device = 0;
    if (engine_interface_device(engine, id(iface), &device) &&
        GetFileType(reinterpret_cast<HANDLE>(device)) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        engine_close(engine, device);
    }
    return id(iface);
}

// WinUSB's read without a time-out waits for ever.
uint64_t adapter_wait(Win32Engine& engine, uint64_t milliseconds) {
    if (milliseconds == ENGINE_FOREVER) {
        for (;;) Sleep(INFINITE);
    }
    const uint64_t until = engine.now_ms + milliseconds;
    if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
    // Sleep and the tick count round apart: the wait lasted its length at least.
    engine.now_ms = std::max<uint64_t>(GetTickCount64(), until);
    return milliseconds;
}

// The trace gets the call; the command log is written again after each
// request and at the end of the session, and the record keeps nothing.
void adapter_done(Win32Engine& engine, const Win32Call& call) {
    DllState& state = dll_state_as_is();
    trace_call(state, call);
    if (call.function == "WinUsb_WritePipe" || call.function == "WinUsb_Free") dll_write_log(state);
    engine.calls.record.clear();
}

bool adapter_foreign_class(const GUID* interface_class, DWORD flags) {
    const bool probe_class =
        interface_class != nullptr && std::memcmp(interface_class, &CMSIS_DAP_V2_CLASS, sizeof *interface_class) == 0;
    return !probe_class || (flags & DIGCF_DEVICEINTERFACE) == 0;
}

bool adapter_foreign_set(HDEVINFO set) {
    return dll_state_as_is().engine.sets.count(id(set)) == 0;
}

// Devnodes of the engine's own range are its probes', the rest Wine's.
bool adapter_foreign_devnode(DEVINST devnode) {
    return !engine_owns_devnode(devnode);
}
