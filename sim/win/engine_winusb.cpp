// WinUSB over the emulated probes. WinUsb_Initialize knows the probe by the
// file the program opened at its device path; transfers go to and from the
// probe's firmware model, synchronously. Pipe policies start at WinUSB's
// defaults (no time-out, no zero-length packet) and keep the contracts of
// link/platform.h; a reply longer than the read stays queued for the next
// read. An interface whose device handle was closed serves only WinUsb_Free.
//
// Reads wait in real time, as WinUSB's do: for a late reply until its delay
// has passed since its request was taken, and for no longer than the IN
// pipe's time-out (for ever without one). A read the time-out ends fails
// with ERROR_SEM_TIMEOUT and leaves the reply queued. Writes never wait: the
// firmware takes every request at once, a mute one too.
#include <windows.h>
// winusb.h needs windows.h first.
#include <winusb.h>

#include <cstdint>
#include <map>
#include <string>

#include "sim/win/engine.h"

namespace {

constexpr UCHAR ENDPOINT_DIRECTION_IN = 0x80;

static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9 && sizeof(WINUSB_PIPE_INFORMATION) == 12);

struct Policy {
    ULONG timeout_ms = 0;
    bool short_packet_terminate = false;
};

struct Interface {
    size_t probe;
    HANDLE device;                    // the device handle it was bound to
    std::map<UCHAR, Policy> policies;  // by pipe identifier; absent: the defaults
};

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The opened file's own name: the last component of its final path.
std::wstring opened_name(HANDLE device) {
    wchar_t path[1024];
    const DWORD length = GetFinalPathNameByHandleW(device, path, 1024, 0);
    if (length == 0 || length >= 1024) return {};
    std::wstring name(path, length);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
    return name;
}

// A live interface: handed out, not freed, and its device handle still open
// (a closed handle is no file any more).
Interface* interface_of(Engine& state, WINUSB_INTERFACE_HANDLE iface) {
    if (state.interfaces.count(iface) == 0) return nullptr;
    auto* bound = static_cast<Interface*>(iface);
    if (GetFileType(bound->device) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return nullptr;
    return bound;
}

EngineProbe* probe_of(Engine& state, WINUSB_INTERFACE_HANDLE iface) {
    Interface* bound = interface_of(state, iface);
    return bound == nullptr ? nullptr : &state.probes[bound->probe];
}

// A configured failure for this call, by its plain name or by its number.
bool injected(Engine& state, const char* call) {
    const unsigned n = ++state.calls[call];
    return engine_injected_failure(state, call) ||
           engine_injected_failure(state, (std::string(call) + std::to_string(n)).c_str());
}

const EngineEndpoint* bulk_endpoint(const Engine& state, UCHAR pipe, bool in) {
    for (const EngineEndpoint& endpoint : state.config.endpoints) {
        if (endpoint.address == pipe && endpoint.type == UsbdPipeTypeBulk &&
            ((pipe & ENDPOINT_DIRECTION_IN) != 0) == in) {
            return &endpoint;
        }
    }
    return nullptr;
}

USHORT packet_size(EngineBusSpeed speed) {
    switch (speed) {
        case EngineBusSpeed::low: return 8;
        case EngineBusSpeed::full: return 64;
        case EngineBusSpeed::high: break;
        case EngineBusSpeed::super: return 1024;
    }
    return 512;
}

// WinUSB tells only full speed or lower (1) from high speed or higher (3).
UCHAR reported_speed(EngineBusSpeed speed) {
    return speed == EngineBusSpeed::high || speed == EngineBusSpeed::super ? HighSpeed : LowSpeed;
}

DWORD transfer_error(ProbeStatus status) {
    switch (status) {
        case ProbeStatus::failed: return ERROR_GEN_FAILURE;
        case ProbeStatus::unplugged: return ERROR_BAD_COMMAND;
        case ProbeStatus::no_reply: return ERROR_SEM_TIMEOUT;
        case ProbeStatus::ok:
        case ProbeStatus::overflow: break;
    }
    return ERROR_SUCCESS;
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

void note_talking(Engine& state, const EngineProbe* probe) {
    state.talking_probe = static_cast<int>(probe - state.probes.data());
}

constexpr ULONGLONG NEVER = UINT64_MAX;

// Waits until the reply at the head of the probe's queue may be read, or
// until the pipe's time-out (0: none) has passed. Returns false when the
// time-out ended the wait: no reply in time.
bool wait_for_reply(const EngineProbe& probe, ULONG timeout_ms) {
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG deadline = timeout_ms == 0 ? NEVER : now + timeout_ms;
    ULONGLONG readable = now;  // a gone probe fails the read at once
    if (!probe.model.unplugged) {
        readable = probe.model.reply_pending
                       ? probe.request_times.front() + probe_reply_delay_ms(probe.model)
                       : NEVER;  // a mute firmware: nothing will come
    }
    if (readable <= now) return true;
    if (readable <= deadline) {
        Sleep(static_cast<DWORD>(readable - now));
        return true;
    }
    if (deadline == NEVER) {
        for (;;) Sleep(INFINITE);  // WinUSB's read without a time-out
    }
    Sleep(static_cast<DWORD>(deadline - now));
    return false;
}

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_Initialize(HANDLE device, PWINUSB_INTERFACE_HANDLE iface) {
    Engine& state = engine();
    const std::wstring name = opened_name(device);
    engine_trace(state, "WinUsb_Initialize %ls", name.c_str());
    if (engine_injected_failure(state, "WinUsb_Initialize")) return FALSE;
    if (iface == nullptr) return fail(ERROR_INVALID_PARAMETER);
    for (size_t i = 0; i < state.probes.size(); ++i) {
        if (!name.empty() && state.probes[i].file_name == name) {
            if (state.probes[i].model.unplugged) return fail(ERROR_BAD_COMMAND);
            auto* bound = new Interface{i, device, {}};
            state.interfaces.insert(bound);
            *iface = bound;
            return succeed();
        }
    }
    return fail(ERROR_INVALID_HANDLE);
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_Free(WINUSB_INTERFACE_HANDLE iface) {
    Engine& state = engine();
    engine_trace(state, "WinUsb_Free");
    if (state.interfaces.erase(iface) == 0) return fail(ERROR_INVALID_HANDLE);
    delete static_cast<Interface*>(iface);
    engine_flush_log(state);
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE iface,
                                                                               ULONG type, PULONG length,
                                                                               PVOID buffer) {
    Engine& state = engine();
    engine_trace(state, "WinUsb_QueryDeviceInformation %lu", type);
    if (engine_injected_failure(state, "WinUsb_QueryDeviceInformation")) return FALSE;
    if (probe_of(state, iface) == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (length == nullptr || buffer == nullptr || type != DEVICE_SPEED) return fail(ERROR_INVALID_PARAMETER);
    if (*length < 1) return fail(ERROR_INSUFFICIENT_BUFFER);
    *static_cast<UCHAR*>(buffer) = reported_speed(state.config.speed);
    *length = 1;
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE iface,
                                                                               UCHAR alternate,
                                                                               PUSB_INTERFACE_DESCRIPTOR descriptor) {
    Engine& state = engine();
    engine_trace(state, "WinUsb_QueryInterfaceSettings %u", alternate);
    if (engine_injected_failure(state, "WinUsb_QueryInterfaceSettings")) return FALSE;
    if (probe_of(state, iface) == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (descriptor == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (alternate != 0) return fail(ERROR_NO_MORE_ITEMS);
    descriptor->bLength = sizeof(USB_INTERFACE_DESCRIPTOR);
    descriptor->bDescriptorType = USB_INTERFACE_DESCRIPTOR_TYPE;
    descriptor->bInterfaceNumber = 0;
    descriptor->bAlternateSetting = 0;
    descriptor->bNumEndpoints = static_cast<UCHAR>(state.config.endpoints.size());
    descriptor->bInterfaceClass = 0xFF;  // vendor specific
    descriptor->bInterfaceSubClass = 0;
    descriptor->bInterfaceProtocol = 0;
    descriptor->iInterface = 0;
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate,
                                                                  UCHAR index, PWINUSB_PIPE_INFORMATION pipe) {
    Engine& state = engine();
    engine_trace(state, "WinUsb_QueryPipe %u", index);
    const std::string call = "WinUsb_QueryPipe" + std::to_string(index);
    if (engine_injected_failure(state, call.c_str())) return FALSE;
    if (probe_of(state, iface) == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (pipe == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (alternate != 0 || index >= state.config.endpoints.size()) return fail(ERROR_NO_MORE_ITEMS);
    const EngineEndpoint& endpoint = state.config.endpoints[index];
    pipe->PipeType = static_cast<USBD_PIPE_TYPE>(endpoint.type);
    pipe->PipeId = endpoint.address;
    pipe->MaximumPacketSize = packet_size(state.config.speed);
    pipe->Interval = 0;
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe,
                                                                  PUCHAR buffer, ULONG length, PULONG transferred,
                                                                  LPOVERLAPPED overlapped) {
    Engine& state = engine();
    engine_trace(state, "WinUsb_WritePipe 0x%02x %s", pipe, buffer == nullptr ? "" : hex(buffer, length).c_str());
    if (transferred != nullptr) *transferred = 0;
    EngineProbe* probe = probe_of(state, iface);
    if (probe == nullptr) return fail(ERROR_INVALID_HANDLE);
    if ((buffer == nullptr && length != 0) || transferred == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (overlapped != nullptr) return fail(ERROR_NOT_SUPPORTED);  // the program never issues overlapped I/O
    if (bulk_endpoint(state, pipe, false) == nullptr) return fail(ERROR_INVALID_PARAMETER);

    const Policy policy = interface_of(state, iface)->policies[pipe];
    note_talking(state, probe);
    const ProbeStatus status = probe_receive_transfer(probe->model, buffer, length, policy.short_packet_terminate);
    engine_note_replies(*probe);
    if (policy.short_packet_terminate && length > 0 && length % packet_size(state.config.speed) == 0) {
        engine_trace(state, "zero-length packet 0x%02x", pipe);
    }
    engine_flush_log(state);
    if (status != ProbeStatus::ok) return fail(transfer_error(status));
    *transferred = length;
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe,
                                                                 PUCHAR buffer, ULONG length, PULONG transferred,
                                                                 LPOVERLAPPED overlapped) {
    Engine& state = engine();
    if (transferred != nullptr) *transferred = 0;
    if (injected(state, "WinUsb_ReadPipe")) return FALSE;
    EngineProbe* probe = probe_of(state, iface);
    if (probe == nullptr) return fail(ERROR_INVALID_HANDLE);
    if ((buffer == nullptr && length != 0) || transferred == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (overlapped != nullptr) return fail(ERROR_NOT_SUPPORTED);
    if (bulk_endpoint(state, pipe, true) == nullptr) return fail(ERROR_INVALID_PARAMETER);

    const ULONG timeout = interface_of(state, iface)->policies[pipe].timeout_ms;
    size_t received = 0;
    const ProbeStatus status = wait_for_reply(*probe, timeout) ? probe_reply(probe->model, buffer, length, &received)
                                                               : ProbeStatus::no_reply;
    engine_note_replies(*probe);
    engine_trace(state, "WinUsb_ReadPipe 0x%02x %lu timeout %lu -> %s", pipe, length, timeout,
                 hex(buffer, static_cast<ULONG>(received)).c_str());
    if (status != ProbeStatus::ok && status != ProbeStatus::overflow) return fail(transfer_error(status));
    *transferred = static_cast<ULONG>(received);
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe,
                                                                     ULONG type, ULONG length, PVOID value) {
    Engine& state = engine();
    const unsigned long shown = value == nullptr ? 0
                                : length == 1   ? *static_cast<const UCHAR*>(value)
                                : length == 4   ? *static_cast<const ULONG*>(value)
                                                : 0;
    engine_trace(state, "WinUsb_SetPipePolicy 0x%02x %lu %lu", pipe, type, shown);
    if (injected(state, "WinUsb_SetPipePolicy")) return FALSE;
    Interface* bound = interface_of(state, iface);
    if (bound == nullptr) return fail(ERROR_INVALID_HANDLE);
    const bool known_pipe = pipe == 0 ? false : bulk_endpoint(state, pipe, (pipe & ENDPOINT_DIRECTION_IN) != 0) != nullptr;
    if (!known_pipe || value == nullptr) return fail(ERROR_INVALID_PARAMETER);
    switch (type) {
        case SHORT_PACKET_TERMINATE:
            if (length != sizeof(UCHAR) || (pipe & ENDPOINT_DIRECTION_IN) != 0) return fail(ERROR_INVALID_PARAMETER);
            bound->policies[pipe].short_packet_terminate = *static_cast<const UCHAR*>(value) != 0;
            return succeed();
        case PIPE_TRANSFER_TIMEOUT:
            if (length != sizeof(ULONG)) return fail(ERROR_INVALID_PARAMETER);
            bound->policies[pipe].timeout_ms = *static_cast<const ULONG*>(value);
            return succeed();
        default:
            return fail(ERROR_NOT_SUPPORTED);
    }
}

void engine_frame_by_speed(ProbeModel& model, EngineBusSpeed speed) {
    probe_set_speed(model, speed == EngineBusSpeed::low    ? UsbSpeed::low
                           : speed == EngineBusSpeed::full ? UsbSpeed::full
                                                           : UsbSpeed::high);
    model.framing.max_packet = packet_size(speed);
}
