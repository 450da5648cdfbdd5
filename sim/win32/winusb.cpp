// WinUSB's core over the engine's probes: interface handles bound to open
// device handles, pipe policies, and bulk transfers carried to and from the
// probe model. Partial reads are allowed (a reply longer than the read
// asked for stays queued for the next one), and a read waits for a late
// reply up to its pipe's time-out.
#include <cstring>

#include "sim/win32/engine.h"

namespace {

constexpr uint8_t ENDPOINT_DIRECTION_IN = 0x80;

// A live interface, or nullptr: one whose device handle was closed serves
// nothing but WinUsb_Free.
EngineInterface* live_interface(Win32Engine& engine, uintptr_t iface) {
    const auto found = engine.interfaces.find(iface);
    if (found == engine.interfaces.end() || engine.devices.count(found->second.device) == 0) return nullptr;
    return &found->second;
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

// The checks both directions share. Fills the interface and probe.
uint32_t check_transfer(Win32Engine& engine, const Transfer& t, bool in, EngineInterface** bound,
                        EngineProbe** probe) {
    *bound = live_interface(engine, t.iface);
    if (*bound == nullptr) return w32::invalid_handle;
    if ((t.buffer == nullptr && t.length != 0) || !t.has_count) return w32::invalid_parameter;
    if (t.overlapped) return w32::not_supported;
    *probe = &engine.probes[(*bound)->probe];
    const PipeInfo* pipe = pipe_of(**probe, t.pipe);
    if (pipe == nullptr || pipe->type != PIPE_BULK || ((t.pipe & ENDPOINT_DIRECTION_IN) != 0) != in) {
        return w32::invalid_parameter;
    }
    return w32::success;
}

}  // namespace

const EngineProbe* engine_live_probe(Win32Engine& engine, uintptr_t iface) {
    const EngineInterface* bound = live_interface(engine, iface);
    return bound == nullptr ? nullptr : &engine.probes[bound->probe];
}

bool engine_interface_device(const Win32Engine& engine, uintptr_t iface, uintptr_t* device) {
    const auto found = engine.interfaces.find(iface);
    if (found == engine.interfaces.end()) return false;
    *device = found->second.device;
    return true;
}

uint32_t engine_initialize(Win32Engine& engine, uintptr_t device, bool has_out, uintptr_t* iface) {
    if (!has_out) return w32::invalid_parameter;
    const auto found = engine.devices.find(device);
    if (found == engine.devices.end()) return w32::invalid_handle;
    if (engine.probes[found->second].model.unplugged) return w32::device_not_connected;
    *iface = engine_new_handle(engine);
    engine.interfaces[*iface] = {found->second, device, {}};
    return w32::success;
}

uint32_t engine_free(Win32Engine& engine, uintptr_t iface) {
    return engine.interfaces.erase(iface) == 0 ? w32::invalid_handle : w32::success;
}

uint32_t engine_set_policy(Win32Engine& engine, uintptr_t iface, uint8_t pipe, uint32_t type, uint32_t length,
                           const void* value) {
    EngineInterface* bound = live_interface(engine, iface);
    if (bound == nullptr) return w32::invalid_handle;
    if (pipe_of(engine.probes[bound->probe], pipe) == nullptr || value == nullptr) return w32::invalid_parameter;
    switch (type) {
        case POLICY_SHORT_PACKET_TERMINATE:
            if (length != 1 || (pipe & ENDPOINT_DIRECTION_IN) != 0) return w32::invalid_parameter;
            bound->policies[pipe].short_packet_terminate = *static_cast<const uint8_t*>(value) != 0;
            return w32::success;
        case POLICY_PIPE_TRANSFER_TIMEOUT:
            if (length != sizeof(uint32_t)) return w32::invalid_parameter;
            std::memcpy(&bound->policies[pipe].timeout_ms, value, sizeof(uint32_t));
            return w32::success;
        default:
            return w32::not_supported;  // a policy is never silently ignored
    }
}

uint32_t engine_write(Win32Engine& engine, const Transfer& t, TransferNote* note) {
    EngineInterface* bound = nullptr;
    EngineProbe* probe = nullptr;
    const uint32_t refused = check_transfer(engine, t, false, &bound, &probe);
    if (refused != w32::success) return refused;

    const PipePolicy policy = bound->policies[t.pipe];
    const uint16_t packet = pipe_of(*probe, t.pipe)->max_packet;
    note->timeout_ms = policy.timeout_ms;
    note->zero_packet = policy.short_packet_terminate && t.length > 0 && packet > 0 && t.length % packet == 0;
    probe->model.now = std::chrono::milliseconds(engine.now_ms);
    const ProbeStatus status = probe_receive_transfer(probe->model, t.buffer, t.length, policy.short_packet_terminate);
    if (status != ProbeStatus::ok) return transfer_error(status);
    note->done = t.length;
    return w32::success;
}

uint32_t engine_read_begin(Win32Engine& engine, const Transfer& t, ReadWait* wait, TransferNote* note) {
    EngineInterface* bound = nullptr;
    EngineProbe* probe = nullptr;
    const uint32_t refused = check_transfer(engine, t, true, &bound, &probe);
    if (refused != w32::success) return refused;

    note->timeout_ms = bound->policies[t.pipe].timeout_ms;
    // A probe that has gone fails the read at once.
    if (probe->model.unplugged) {
        *wait = {0, true};
        return w32::success;
    }
    const uint64_t limit = note->timeout_ms == 0 ? ENGINE_FOREVER : note->timeout_ms;
    if (!probe->model.reply_pending) {  // nothing will come: a mute firmware, or no request
        *wait = {limit, false};
        return w32::success;
    }
    // The engine's clock counts whole ms, as do the dues it sets.
    const auto due = std::chrono::ceil<std::chrono::milliseconds>(probe_reply_due(probe->model)).count();
    const uint64_t ready = static_cast<uint64_t>(due);
    const uint64_t until_ready = ready > engine.now_ms ? ready - engine.now_ms : 0;
    *wait = until_ready <= limit ? ReadWait{until_ready, true} : ReadWait{limit, false};
    return w32::success;
}

uint32_t engine_read_end(Win32Engine& engine, const Transfer& t, const ReadWait& wait, TransferNote* note) {
    // What a timed-out read had not received stays with the device.
    if (!wait.answered) return w32::sem_timeout;
    EngineProbe& probe = engine.probes[engine.interfaces.at(t.iface).probe];
    probe.model.now = std::chrono::milliseconds(engine.now_ms);
    size_t received = 0;
    const ProbeStatus status = probe_reply(probe.model, t.buffer, t.length, &received);
    if (status != ProbeStatus::ok && status != ProbeStatus::overflow) return transfer_error(status);
    note->done = static_cast<uint32_t>(received);
    return w32::success;
}
