// WinUSB over the fake probes: interface handles bound to open device
// handles, the probe's configured endpoints, and bulk transfers carried to
// and from the probe model. Pipe policies start at WinUSB's defaults (no
// time-out, no zero-length packet) and keep the contracts written in
// link/platform.h; partial reads are allowed (a reply longer than the read
// asked for stays queued for the next read). Reads wait on the virtual
// clock for late replies, up to their pipe's time-out (fake_platform.h).
#include <cstring>

#include "sim/fake_platform/fake_state.h"

namespace {

// Written out here on its own rather than taken from link/, so that a wrong
// direction bit in the product does not go unnoticed.
constexpr UCHAR ENDPOINT_DIRECTION_IN = 0x80;
constexpr UCHAR INTERFACE_DESCRIPTOR_TYPE = 0x04;
constexpr UCHAR VENDOR_SPECIFIC_CLASS = 0xFF;

// A live interface handle, or nullptr. An interface whose device handle was
// closed is dead: every call but WinUsb_Free fails on it.
FakeInterface* interface_of(WINUSB_INTERFACE_HANDLE iface, DWORD* error) {
    FakeState& state = fake_state();
    const auto found = state.interfaces.find(fake_id(iface));
    if (found == state.interfaces.end() || state.devices.count(found->second.device) == 0) {
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return &found->second;
}

FakeProbe* probe_of(WINUSB_INTERFACE_HANDLE iface, DWORD* error) {
    const FakeInterface* bound = interface_of(iface, error);
    return bound == nullptr ? nullptr : &fake_state().probes[bound->probe];
}

const WINUSB_PIPE_INFORMATION* endpoint_of(const FakeProbe& probe, UCHAR pipe) {
    for (const WINUSB_PIPE_INFORMATION& endpoint : probe.config.endpoints) {
        if (endpoint.PipeId == pipe) return &endpoint;
    }
    return nullptr;
}

// What WinUSB reports: it tells only full speed or lower from high or higher.
UCHAR reported_speed(FakeBusSpeed speed) {
    return speed == FakeBusSpeed::high || speed == FakeBusSpeed::super ? HighSpeed : LowSpeed;
}

// A bulk endpoint of the probe with this identifier, in the wanted direction.
bool has_bulk_pipe(const FakeProbe& probe, UCHAR pipe, bool in) {
    for (const WINUSB_PIPE_INFORMATION& endpoint : probe.config.endpoints) {
        if (endpoint.PipeId == pipe && endpoint.PipeType == UsbdPipeTypeBulk &&
            ((pipe & ENDPOINT_DIRECTION_IN) != 0) == in) {
            return true;
        }
    }
    return false;
}

DWORD transfer_error(ProbeStatus status) {
    switch (status) {
        case ProbeStatus::failed: return FAKE_ERROR_DEVICE_FAILED;
        case ProbeStatus::unplugged: return FAKE_ERROR_DEVICE_GONE;
        case ProbeStatus::no_reply: return FAKE_ERROR_NO_ANSWER;
        case ProbeStatus::ok:
        case ProbeStatus::overflow: break;
    }
    return 0;
}

// Keeps the times the requests were taken in step with the replies the
// model holds: a reply read whole drops its time, and a reply a test queued
// straight into the model counts as taken at reset.
void match_replies(FakeProbe& probe) {
    std::deque<uint64_t>& taken = probe.replies_taken_at;
    const size_t queued = probe_queued_replies(probe.model);
    while (taken.size() > queued) taken.pop_front();
    while (taken.size() < queued) taken.push_front(0);
}

// How long the read must wait for the head reply (0: it is there), or more
// than limit when it does not come within it.
uint64_t wait_for_reply(const FakeProbe& probe, uint64_t now, uint64_t limit) {
    if (!probe.model.reply_pending) return limit + 1;
    const uint64_t ready = probe.replies_taken_at.front() + probe_reply_delay_ms(probe.model);
    return ready > now ? ready - now : 0;
}

}  // namespace

extern "C" BOOL WinUsb_Initialize(HANDLE device, PWINUSB_INTERFACE_HANDLE iface) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::WinUsb_Initialize, injection);
    call.handle = fake_id(device);
    if (injection.strikes && injection.error != 0) return fake_fail(call, injection.error);
    if (iface == nullptr) return fake_fail(call, ERROR_INVALID_PARAMETER);

    FakeState& state = fake_state();
    const auto found = state.devices.find(fake_id(device));
    if (found == state.devices.end()) return fake_fail(call, ERROR_INVALID_HANDLE);
    if (state.probes[found->second].model.unplugged) return fake_fail(call, FAKE_ERROR_DEVICE_GONE);

    const uintptr_t handle = fake_new_handle();
    state.interfaces[handle] = {found->second, found->first, {}};
    *iface = fake_handle(handle);
    call.result = handle;
    return fake_succeed(call);
}

extern "C" BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE iface) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::WinUsb_Free, injection);
    call.handle = fake_id(iface);
    if (injection.strikes) return fake_injected(call, injection);

    if (fake_state().interfaces.erase(fake_id(iface)) == 0) return fake_fail(call, ERROR_INVALID_HANDLE);
    return fake_succeed(call);
}

extern "C" BOOL WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE iface, ULONG type, PULONG length,
                                              PVOID buffer) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::WinUsb_QueryDeviceInformation, injection);
    call.handle = fake_id(iface);
    call.index = type;
    if (length != nullptr) call.length = *length;
    if (injection.strikes) return fake_injected(call, injection);

    DWORD error = 0;
    const FakeProbe* probe = probe_of(iface, &error);
    if (probe == nullptr) return fake_fail(call, error);
    if (length == nullptr || buffer == nullptr || type != DEVICE_SPEED) {
        return fake_fail(call, ERROR_INVALID_PARAMETER);
    }
    if (*length < 1) {
        *length = 1;
        return fake_fail(call, ERROR_INSUFFICIENT_BUFFER);
    }
    *static_cast<UCHAR*>(buffer) = reported_speed(probe->config.bus_speed);
    *length = 1;
    return fake_succeed(call);
}

extern "C" BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate,
                                              PUSB_INTERFACE_DESCRIPTOR descriptor) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::WinUsb_QueryInterfaceSettings, injection);
    call.handle = fake_id(iface);
    call.index = alternate;
    if (injection.strikes) return fake_injected(call, injection);

    DWORD error = 0;
    const FakeProbe* probe = probe_of(iface, &error);
    if (probe == nullptr) return fake_fail(call, error);
    if (descriptor == nullptr) return fake_fail(call, ERROR_INVALID_PARAMETER);
    if (alternate != 0) return fake_fail(call, ERROR_NO_MORE_ITEMS);

    *descriptor = {};
    descriptor->bLength = sizeof(USB_INTERFACE_DESCRIPTOR);
    descriptor->bDescriptorType = INTERFACE_DESCRIPTOR_TYPE;
    descriptor->bNumEndpoints = static_cast<UCHAR>(probe->config.endpoints.size());
    descriptor->bInterfaceClass = VENDOR_SPECIFIC_CLASS;
    return fake_succeed(call);
}

extern "C" BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate, UCHAR index,
                                 PWINUSB_PIPE_INFORMATION pipe) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::WinUsb_QueryPipe, injection);
    call.handle = fake_id(iface);
    call.index = index;
    if (injection.strikes) return fake_injected(call, injection);

    DWORD error = 0;
    const FakeProbe* probe = probe_of(iface, &error);
    if (probe == nullptr) return fake_fail(call, error);
    if (pipe == nullptr) return fake_fail(call, ERROR_INVALID_PARAMETER);
    if (alternate != 0 || index >= probe->config.endpoints.size()) return fake_fail(call, ERROR_NO_MORE_ITEMS);
    *pipe = probe->config.endpoints[index];
    return fake_succeed(call);
}

extern "C" BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, PUCHAR buffer, ULONG length,
                                 PULONG transferred, LPOVERLAPPED overlapped) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::WinUsb_WritePipe, injection);
    call.handle = fake_id(iface);
    call.pipe = pipe;
    call.length = length;
    call.overlapped = overlapped != nullptr;
    if (buffer != nullptr && fake_state().recording) call.bytes.assign(buffer, buffer + length);
    if (transferred != nullptr) *transferred = 0;
    if (injection.strikes) return fake_injected(call, injection);

    DWORD error = 0;
    FakeProbe* probe = probe_of(iface, &error);
    if (probe == nullptr) return fake_fail(call, error);
    // Synchronous use needs a place for the count; the fake serves no
    // overlapped I/O, which the tool never issues.
    if ((buffer == nullptr && length != 0) || transferred == nullptr) return fake_fail(call, ERROR_INVALID_PARAMETER);
    if (overlapped != nullptr) return fake_fail(call, ERROR_NOT_SUPPORTED);
    if (!has_bulk_pipe(*probe, pipe, false)) return fake_fail(call, ERROR_INVALID_PARAMETER);

    const FakePipePolicy policy = interface_of(iface, &error)->policies[pipe];
    const USHORT packet = endpoint_of(*probe, pipe)->MaximumPacketSize;
    call.timeout = policy.timeout_ms;
    call.zero_packet = policy.short_packet_terminate && length > 0 && packet > 0 && length % packet == 0;
    match_replies(*probe);
    const ProbeStatus status = probe_receive_transfer(probe->model, buffer, length, policy.short_packet_terminate);
    while (probe->replies_taken_at.size() < probe_queued_replies(probe->model)) {
        probe->replies_taken_at.push_back(fake_state().now_ms);
    }
    if (status != ProbeStatus::ok) return fake_fail(call, transfer_error(status));
    *transferred = length;
    call.result = length;
    return fake_succeed(call);
}

extern "C" BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, PUCHAR buffer, ULONG length,
                                PULONG transferred, LPOVERLAPPED overlapped) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::WinUsb_ReadPipe, injection);
    call.handle = fake_id(iface);
    call.pipe = pipe;
    call.length = length;
    call.overlapped = overlapped != nullptr;
    if (transferred != nullptr) *transferred = 0;
    if (injection.strikes) return fake_injected(call, injection);

    DWORD error = 0;
    FakeProbe* probe = probe_of(iface, &error);
    if (probe == nullptr) return fake_fail(call, error);
    if ((buffer == nullptr && length != 0) || transferred == nullptr) return fake_fail(call, ERROR_INVALID_PARAMETER);
    if (overlapped != nullptr) return fake_fail(call, ERROR_NOT_SUPPORTED);
    if (!has_bulk_pipe(*probe, pipe, true)) return fake_fail(call, ERROR_INVALID_PARAMETER);

    call.timeout = interface_of(iface, &error)->policies[pipe].timeout_ms;
    match_replies(*probe);
    if (!probe->model.unplugged) {
        FakeState& state = fake_state();
        const uint64_t limit = call.timeout == 0 ? FAKE_FOREVER_MS : call.timeout;
        const uint64_t wait = wait_for_reply(*probe, state.now_ms, limit);
        call.waited_ms = wait > limit ? limit : wait;
        state.now_ms += call.waited_ms;
        if (wait > limit) return fake_fail(call, FAKE_ERROR_NO_ANSWER);
    }
    size_t received = 0;
    const ProbeStatus status = probe_reply(probe->model, buffer, length, &received);
    match_replies(*probe);
    if (status != ProbeStatus::ok && status != ProbeStatus::overflow) return fake_fail(call, transfer_error(status));
    *transferred = static_cast<ULONG>(received);
    call.result = received;
    if (fake_state().recording) call.bytes.assign(buffer, buffer + received);
    return fake_succeed(call);
}

extern "C" BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, ULONG type, ULONG length,
                                     PVOID value) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::WinUsb_SetPipePolicy, injection);
    call.handle = fake_id(iface);
    call.pipe = pipe;
    call.index = type;
    call.length = length;
    if (value != nullptr && fake_state().recording) {
        const auto* bytes = static_cast<const uint8_t*>(value);
        call.bytes.assign(bytes, bytes + length);
    }
    if (injection.strikes) return fake_injected(call, injection);

    DWORD error = 0;
    FakeInterface* bound = interface_of(iface, &error);
    if (bound == nullptr) return fake_fail(call, error);
    if (endpoint_of(fake_state().probes[bound->probe], pipe) == nullptr || value == nullptr) {
        return fake_fail(call, ERROR_INVALID_PARAMETER);
    }
    switch (type) {
        case SHORT_PACKET_TERMINATE:
            if (length != sizeof(UCHAR) || (pipe & ENDPOINT_DIRECTION_IN) != 0) {
                return fake_fail(call, ERROR_INVALID_PARAMETER);
            }
            bound->policies[pipe].short_packet_terminate = *static_cast<const UCHAR*>(value) != 0;
            return fake_succeed(call);
        case PIPE_TRANSFER_TIMEOUT:
            if (length != sizeof(ULONG)) return fake_fail(call, ERROR_INVALID_PARAMETER);
            bound->policies[pipe].timeout_ms = *static_cast<const ULONG*>(value);
            return fake_succeed(call);
        default:
            return fake_fail(call, ERROR_NOT_SUPPORTED);
    }
}
