// WinUSB over the engine's probes: interface handles bound to open device
// handles, pipe policies, and bulk transfers carried to and from the probe
// model. Partial reads are allowed (a reply longer than the read asked for
// stays queued for the next one), and a read waits for a late reply up to
// its pipe's time-out, on the adapter's clock.
#include <chrono>
#include <cstring>

#include "sim/win32/exports.h"

namespace {

constexpr uint8_t ENDPOINT_DIRECTION_IN = 0x80;

// A live interface, or nullptr: one whose device handle was closed serves
// nothing but WinUsb_Free.
EngineInterface* live_interface(Win32Engine& engine, uintptr_t iface) {
    const auto found = engine.interfaces.find(iface);
    if (found == engine.interfaces.end() || engine.devices.count(found->second.device) == 0) return nullptr;
    return &found->second;
}

const EngineProbe* live_probe(Win32Engine& engine, WINUSB_INTERFACE_HANDLE iface) {
    const EngineInterface* bound = live_interface(engine, adapter_interface(engine, iface));
    return bound == nullptr ? nullptr : &engine.probes[bound->probe];
}

const PipeInfo* pipe_of(const EngineProbe& probe, uint8_t id) {
    for (const PipeInfo& pipe : probe.setup.pipes) {
        if (pipe.id == id) return &pipe;
    }
    return nullptr;
}

// The one place a probe status becomes a Win32 code. A probe that has gone
// is ERROR_DEVICE_NOT_CONNECTED, as on the libusb layer (link/platform.h).
uint32_t transfer_error(ProbeStatus status) {
    switch (status) {
        case ProbeStatus::failed: return w32::gen_failure;
        case ProbeStatus::unplugged: return w32::device_not_connected;
        case ProbeStatus::no_reply: return w32::sem_timeout;
        case ProbeStatus::ok:
        case ProbeStatus::overflow: break;
    }
    return w32::success;
}

// The start every pipe transfer's record shares.
Win32Call& begin_transfer(Win32Engine& engine, const char* function, WINUSB_INTERFACE_HANDLE iface, UCHAR pipe,
                          ULONG length, PULONG transferred, LPOVERLAPPED overlapped) {
    Win32Call& call = call_begin(engine.calls, function);
    call.handle = call_handle(iface);
    call.pipe = pipe;
    call.length = length;
    call.overlapped = overlapped != nullptr;
    if (transferred != nullptr) *transferred = 0;
    return call;
}

// The checks both directions share; fills the interface and its probe. The
// engine serves no overlapped I/O, which the product never issues.
uint32_t check_transfer(Win32Engine& engine, WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, const UCHAR* buffer,
                        ULONG length, const ULONG* transferred, const OVERLAPPED* overlapped, bool in,
                        EngineInterface** bound, EngineProbe** probe) {
    *bound = live_interface(engine, adapter_interface(engine, iface));
    if (*bound == nullptr) return w32::invalid_handle;
    if ((buffer == nullptr && length != 0) || transferred == nullptr) return w32::invalid_parameter;
    if (overlapped != nullptr) return w32::not_supported;
    *probe = &engine.probes[(*bound)->probe];
    const PipeInfo* info = pipe_of(**probe, pipe);
    if (info == nullptr || info->type != PIPE_BULK || ((pipe & ENDPOINT_DIRECTION_IN) != 0) != in) {
        return w32::invalid_parameter;
    }
    return w32::success;
}

// How long a read waits before it ends, and whether a reply is there then
// (false: the wait ends in the pipe's time-out, ENGINE_FOREVER without one).
uint64_t read_wait(const Win32Engine& engine, const ProbeModel& model, uint32_t timeout_ms, bool* answered) {
    *answered = true;
    if (model.unplugged) return 0;  // a probe that has gone fails the read at once
    const uint64_t limit = timeout_ms == 0 ? ENGINE_FOREVER : timeout_ms;
    // The engine's clock counts whole ms, as do the dues it sets.
    const auto due = std::chrono::ceil<std::chrono::milliseconds>(probe_reply_due(model)).count();
    const uint64_t ready = static_cast<uint64_t>(due);
    const uint64_t until_ready = ready > engine.now_ms ? ready - engine.now_ms : 0;
    // Nothing will come (a mute firmware, or no request), or not in time.
    *answered = model.reply_pending && until_ready <= limit;
    return *answered ? until_ready : limit;
}

}  // namespace

// An injected success has no effect here: the call needs its handle.
ENGINE_CALL(BOOL, WinUsb_Initialize)(HANDLE device, PWINUSB_INTERFACE_HANDLE iface) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_Initialize");
    call.handle = call_handle(device);
    const uintptr_t bound = adapter_device(engine, device, call);
    if (engine.calls.injected && engine.calls.injected_error != 0) return call_injected(engine, call);
    if (iface == nullptr) return call_result(engine, call, w32::invalid_parameter);
    const auto found = engine.devices.find(bound);
    if (found == engine.devices.end()) return call_result(engine, call, w32::invalid_handle);
    if (engine.probes[found->second].model.unplugged) return call_result(engine, call, w32::device_not_connected);
    call.result = engine_new_handle(engine);
    engine.interfaces[call.result] = {found->second, bound, {}};
    *iface = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(call.result);
    return call_result(engine, call, w32::success);
}

ENGINE_CALL(BOOL, WinUsb_Free)(WINUSB_INTERFACE_HANDLE iface) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_Free");
    call.handle = call_handle(iface);
    if (engine.calls.injected) return call_injected(engine, call);
    const bool freed = engine.interfaces.erase(call_handle(iface)) != 0;
    return call_result(engine, call, freed ? w32::success : w32::invalid_handle);
}

ENGINE_CALL(BOOL, WinUsb_QueryDeviceInformation)(WINUSB_INTERFACE_HANDLE iface, ULONG type, PULONG length,
                                                 PVOID buffer) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_QueryDeviceInformation");
    call.handle = call_handle(iface);
    call.index = type;
    if (length != nullptr) call.length = *length;
    if (engine.calls.injected) return call_injected(engine, call);
    const EngineProbe* probe = live_probe(engine, iface);
    if (probe == nullptr) return call_result(engine, call, w32::invalid_handle);
    if (length == nullptr || buffer == nullptr || type != DEVICE_SPEED) {
        return call_result(engine, call, w32::invalid_parameter);
    }
    // One byte: LowSpeed (1) for full speed or lower, HighSpeed (3) above;
    // the length is set to 1 on success and on a buffer too small.
    const bool too_small = *length < 1;
    *length = 1;
    if (too_small) return call_result(engine, call, w32::insufficient_buffer);
    const UsbSpeed speed = probe->setup.speed;
    *static_cast<UCHAR*>(buffer) = speed == UsbSpeed::high || speed == UsbSpeed::super ? HighSpeed : LowSpeed;
    return call_result(engine, call, w32::success);
}

ENGINE_CALL(BOOL, WinUsb_QueryInterfaceSettings)(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate,
                                                 PUSB_INTERFACE_DESCRIPTOR descriptor) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_QueryInterfaceSettings");
    call.handle = call_handle(iface);
    call.index = alternate;
    if (engine.calls.injected) return call_injected(engine, call);
    const EngineProbe* probe = live_probe(engine, iface);
    if (probe == nullptr) return call_result(engine, call, w32::invalid_handle);
    if (descriptor == nullptr) return call_result(engine, call, w32::invalid_parameter);
    if (alternate != 0) return call_result(engine, call, w32::no_more_items);
    // The 9 bytes the device sends: a vendor-class interface with the probe's endpoints.
    const uint8_t bytes[9] = {9, 0x04, 0, 0, static_cast<uint8_t>(probe->setup.pipes.size()), 0xFF, 0, 0, 0};
    std::memcpy(descriptor, bytes, sizeof bytes);
    return call_result(engine, call, w32::success);
}

ENGINE_CALL(BOOL, WinUsb_QueryPipe)(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate, UCHAR index,
                                    PWINUSB_PIPE_INFORMATION pipe) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_QueryPipe");
    call.handle = call_handle(iface);
    call.index = index;
    if (engine.calls.injected) return call_injected(engine, call);
    const EngineProbe* probe = live_probe(engine, iface);
    if (probe == nullptr) return call_result(engine, call, w32::invalid_handle);
    if (pipe == nullptr) return call_result(engine, call, w32::invalid_parameter);
    if (alternate != 0 || index >= probe->setup.pipes.size()) return call_result(engine, call, w32::no_more_items);
    const PipeInfo& info = probe->setup.pipes[index];
    pipe->PipeType = static_cast<USBD_PIPE_TYPE>(info.type);
    pipe->PipeId = info.id;
    pipe->MaximumPacketSize = info.max_packet;
    pipe->Interval = info.interval;
    return call_result(engine, call, w32::success);
}

ENGINE_CALL(BOOL, WinUsb_WritePipe)(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, PUCHAR buffer, ULONG length,
                                    PULONG transferred, LPOVERLAPPED overlapped) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = begin_transfer(engine, "WinUsb_WritePipe", iface, pipe, length, transferred, overlapped);
    if (buffer != nullptr && engine.calls.recording) call.bytes.assign(buffer, buffer + length);
    if (engine.calls.injected) return call_injected(engine, call);
    EngineInterface* bound = nullptr;
    EngineProbe* probe = nullptr;
    const uint32_t refused =
        check_transfer(engine, iface, pipe, buffer, length, transferred, overlapped, false, &bound, &probe);
    if (refused != w32::success) return call_result(engine, call, refused);

    const PipePolicy policy = bound->policies[pipe];
    const uint16_t packet = pipe_of(*probe, pipe)->max_packet;
    call.timeout = policy.timeout_ms;
    call.zero_packet = policy.short_packet_terminate && length > 0 && packet > 0 && length % packet == 0;
    probe->model.now = std::chrono::milliseconds(engine.now_ms);
    const ProbeStatus status = probe_receive_transfer(probe->model, buffer, length, policy.short_packet_terminate);
    if (status != ProbeStatus::ok) return call_result(engine, call, transfer_error(status));
    *transferred = length;
    call.result = length;
    return call_result(engine, call, w32::success);
}

ENGINE_CALL(BOOL, WinUsb_ReadPipe)(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, PUCHAR buffer, ULONG length,
                                   PULONG transferred, LPOVERLAPPED overlapped) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = begin_transfer(engine, "WinUsb_ReadPipe", iface, pipe, length, transferred, overlapped);
    if (engine.calls.injected) return call_injected(engine, call);
    EngineInterface* bound = nullptr;
    EngineProbe* probe = nullptr;
    const uint32_t refused =
        check_transfer(engine, iface, pipe, buffer, length, transferred, overlapped, true, &bound, &probe);
    if (refused != w32::success) return call_result(engine, call, refused);

    call.timeout = bound->policies[pipe].timeout_ms;
    bool answered = false;
    call.waited_ms = adapter_wait(engine, read_wait(engine, probe->model, call.timeout, &answered));
    // What a timed-out read had not received stays with the device.
    if (!answered) return call_result(engine, call, w32::sem_timeout);
    probe->model.now = std::chrono::milliseconds(engine.now_ms);
    size_t received = 0;
    const ProbeStatus status = probe_reply(probe->model, buffer, length, &received);
    if (status != ProbeStatus::ok && status != ProbeStatus::overflow) {
        return call_result(engine, call, transfer_error(status));
    }
    *transferred = static_cast<ULONG>(received);
    call.result = received;
    if (engine.calls.recording) call.bytes.assign(buffer, buffer + received);
    return call_result(engine, call, w32::success);
}

// A policy is never silently ignored: one the engine lacks is not supported.
ENGINE_CALL(BOOL, WinUsb_SetPipePolicy)(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, ULONG type, ULONG length,
                                        PVOID value) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_SetPipePolicy");
    call.handle = call_handle(iface);
    call.pipe = pipe;
    call.index = type;
    call.length = length;
    if (value != nullptr && engine.calls.recording) {
        const auto* bytes = static_cast<const uint8_t*>(value);
        call.bytes.assign(bytes, bytes + length);
    }
    if (engine.calls.injected) return call_injected(engine, call);
    EngineInterface* bound = live_interface(engine, adapter_interface(engine, iface));
    if (bound == nullptr) return call_result(engine, call, w32::invalid_handle);
    if (pipe_of(engine.probes[bound->probe], pipe) == nullptr || value == nullptr) {
        return call_result(engine, call, w32::invalid_parameter);
    }
    PipePolicy& policy = bound->policies[pipe];
    if (type == SHORT_PACKET_TERMINATE) {
        const bool refused = length != 1 || (pipe & ENDPOINT_DIRECTION_IN) != 0;
        if (refused) return call_result(engine, call, w32::invalid_parameter);
        policy.short_packet_terminate = *static_cast<const UCHAR*>(value) != 0;
        return call_result(engine, call, w32::success);
    }
    if (type != PIPE_TRANSFER_TIMEOUT) return call_result(engine, call, w32::not_supported);
    if (length != sizeof(ULONG)) return call_result(engine, call, w32::invalid_parameter);
    std::memcpy(&policy.timeout_ms, value, sizeof policy.timeout_ms);
    return call_result(engine, call, w32::success);
}
