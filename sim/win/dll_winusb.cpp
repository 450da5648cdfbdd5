// WinUSB exported from the test DLL and served by the engine
// (sim/win32/winusb.h). The device handles are Wine's own, from its real
// CreateFileW on the probes' device entries: WinUSB_Initialize tells the
// probe by the opened file's name, and a handle the program has closed is
// found closed before each call. Reads wait in real time.
#include <windows.h>
#include <winusb.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "sim/win/dll_state.h"
#include "sim/win32/winusb.h"
#include "sim/win32/platform_codes.h"

namespace {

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

// The program closes device handles with the system's CloseHandle, which
// the engine does not see: a handle that is no file any more is closed.
uintptr_t live(DllState& state, WINUSB_INTERFACE_HANDLE iface) {
    uintptr_t device = 0;
    if (engine_interface_device(state.engine, dll_id(iface), &device) &&
        GetFileType(reinterpret_cast<HANDLE>(device)) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        engine_close(state.engine, device);
    }
    return dll_id(iface);
}

// The bytes of one transfer, for the trace.
std::string hex(const UCHAR* bytes, ULONG length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (ULONG i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

// The engine's wait on the system's clock; WinUSB's read without a
// time-out waits for ever.
void sleep(uint64_t milliseconds) {
    if (milliseconds == ENGINE_FOREVER) {
        for (;;) Sleep(INFINITE);
    }
    if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_Initialize(HANDLE device, PWINUSB_INTERFACE_HANDLE iface) {
    DllState& state = dll_state();
    const std::wstring name = opened_name(device);
    dll_trace(state, "WinUsb_Initialize %ls", name.c_str());
    if (dll_injected(state, "WinUsb_Initialize")) return FALSE;
    size_t probe = 0;
    if (!name.empty() && engine_probe_named(state.engine, name, &probe)) {
        engine_adopt_device(state.engine, dll_id(device), probe);
    }
    uintptr_t bound = 0;
    const uint32_t error = engine_initialize(state.engine, dll_id(device), iface != nullptr, &bound);
    if (error == 0) *iface = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(bound);
    return dll_end(error);
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_Free(WINUSB_INTERFACE_HANDLE iface) {
    DllState& state = dll_state();
    dll_trace(state, "WinUsb_Free");
    const uint32_t error = engine_free(state.engine, dll_id(iface));
    dll_write_log(state);
    return dll_end(error);
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE iface,
                                                                               ULONG type, PULONG length,
                                                                               PVOID buffer) {
    DllState& state = dll_state();
    dll_trace(state, "WinUsb_QueryDeviceInformation %lu", type);
    if (dll_injected(state, "WinUsb_QueryDeviceInformation")) return FALSE;
    return dll_end(engine_query_device_information(state.engine, live(state, iface), type, length, buffer));
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE iface,
                                                                               UCHAR alternate,
                                                                               PUSB_INTERFACE_DESCRIPTOR descriptor) {
    DllState& state = dll_state();
    dll_trace(state, "WinUsb_QueryInterfaceSettings %u", alternate);
    if (dll_injected(state, "WinUsb_QueryInterfaceSettings")) return FALSE;
    return dll_end(engine_query_interface_settings(state.engine, live(state, iface), alternate, descriptor));
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate,
                                                                  UCHAR index, PWINUSB_PIPE_INFORMATION pipe) {
    DllState& state = dll_state();
    dll_trace(state, "WinUsb_QueryPipe %u", index);
    // Queried once per index, the call is named by it.
    if (dll_injected(state, ("WinUsb_QueryPipe" + std::to_string(index)).c_str())) return FALSE;
    return dll_end(engine_query_pipe_information(state.engine, live(state, iface), alternate, index, pipe));
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe,
                                                                  PUCHAR buffer, ULONG length, PULONG transferred,
                                                                  LPOVERLAPPED overlapped) {
    DllState& state = dll_state();
    dll_trace(state, "WinUsb_WritePipe 0x%02x %s", pipe, buffer == nullptr ? "" : hex(buffer, length).c_str());
    TransferNote note;
    const uint32_t error =
        engine_write_pipe(state.engine, live(state, iface), pipe, buffer, length, transferred, overlapped, &note);
    if (note.zero_packet) dll_trace(state, "zero-length packet 0x%02x", pipe);
    dll_write_log(state);
    return dll_end(error);
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe,
                                                                 PUCHAR buffer, ULONG length, PULONG transferred,
                                                                 LPOVERLAPPED overlapped) {
    DllState& state = dll_state();
    if (transferred != nullptr) *transferred = 0;
    if (dll_injected_nth(state, "WinUsb_ReadPipe")) return FALSE;
    const auto wait = [&state](uint64_t milliseconds) {
        const uint64_t until = state.engine.now_ms + milliseconds;
        sleep(milliseconds);
        // Sleep and the tick count round apart: the wait lasted its length at least.
        state.engine.now_ms = std::max<uint64_t>(GetTickCount64(), until);
    };
    TransferNote note;
    const uint32_t error =
        engine_read_pipe(state.engine, live(state, iface), pipe, buffer, length, transferred, overlapped, &note, wait);
    dll_trace(state, "WinUsb_ReadPipe 0x%02x %lu timeout %lu -> %s", pipe, length, static_cast<ULONG>(note.timeout_ms),
              hex(buffer, note.done).c_str());
    return dll_end(error);
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe,
                                                                     ULONG type, ULONG length, PVOID value) {
    DllState& state = dll_state();
    const unsigned long shown = value == nullptr ? 0
                                : length == 1   ? *static_cast<const UCHAR*>(value)
                                : length == 4   ? *static_cast<const ULONG*>(value)
                                                : 0;
    dll_trace(state, "WinUsb_SetPipePolicy 0x%02x %lu %lu", pipe, type, shown);
    if (dll_injected_nth(state, "WinUsb_SetPipePolicy")) return FALSE;
    return dll_end(engine_set_policy(state.engine, live(state, iface), pipe, type, length, value));
}
