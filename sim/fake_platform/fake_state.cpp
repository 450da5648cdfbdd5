// The fake platform's state, its control functions and the bookkeeping
// shared by every call.
#include "sim/fake_platform/fake_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// Every emulated platform call works through the one FakeState kept here. A call opens with
// fake_begin, which counts it, runs hooks, picks any injected outcome and hands back a record to
// fill in. It then ends in fake_succeed, fake_fail or fake_injected, which set the record and the
// last-error value together. Tests steer the same state from outside, so fake_reset has to run
// between tests that must not see each other's probes, counts or failures.
const char* const fake_function_names[FAKE_FUNCTION_COUNT] = {
    "SetupDiGetClassDevsW",
    "SetupDiEnumDeviceInfo",
    "SetupDiEnumDeviceInterfaces",
    "SetupDiGetDeviceInterfaceDetailW",
    "SetupDiDestroyDeviceInfoList",
    "CreateFileW",
    "CloseHandle",
    "LocalAlloc",
    "LocalFree",
    "WinUsb_Initialize",
    "WinUsb_Free",
    "WinUsb_QueryDeviceInformation",
    "WinUsb_QueryInterfaceSettings",
    "WinUsb_QueryPipe",
    "WinUsb_WritePipe",
    "WinUsb_ReadPipe",
    "WinUsb_SetPipePolicy",
};

namespace {

// The position of the matching name becomes the FakeFn value, so the name table and the enum must
// keep the same order; an entry added to one alone shifts every later function.
FakeFn function_named(const char* name) {
    for (size_t i = 0; i < FAKE_FUNCTION_COUNT; ++i) {
        if (std::strcmp(fake_function_names[i], name) == 0) return static_cast<FakeFn>(i);
    }
    std::fprintf(stderr, "fake platform: no platform function named '%s'\n", name);
    std::abort();
}

void free_blocks(FakeState& state) {
    for (const auto& [block, size] : state.blocks) std::free(block);
    state.blocks.clear();
}

}  // namespace

// Built on first use, so it is ready even when another file's static initialiser makes the first
// call.
FakeState& fake_state() {
    static FakeState state;
    return state;
}

FakeCall& fake_begin(FakeFn function, FakeInjection& injection) {
    FakeState& state = fake_state();
    const size_t index = static_cast<size_t>(function);
    // Counted before hooks and failures are looked at, so the first call has n = 1, and calls that
    // are made to fail count too.
    const unsigned n = ++state.counts[index];

    // Hooks run before the record is opened: platform calls made by an action are recorded ahead
    // of this one, and cannot move the record returned below. A failure that an action adds for
    // this same call still strikes it.
    for (const FakeHook& hook : state.hooks) {
        if (hook.function == function && hook.nth == n) hook.action();
    }
    injection = {};
    for (const FakeFailure& failure : state.failures) {
        if (failure.function != function) continue;
        // With nth 3, every_later strikes calls 3, 4, 5 and on, otherwise call 3 alone. The loop
        // does not stop at a match, so the failure added last wins.
        if (failure.nth == n || (failure.every_later && n > failure.nth)) {
            injection = {true, failure.error};
        }
    }

    // The returned reference holds only until the next platform call, which may grow the vector or
    // clear the scratch record.
    FakeCall* call = &state.scratch;
    if (state.recording) {
        state.calls.emplace_back();
        call = &state.calls.back();
    } else {
        state.scratch = {};
    }
    call->function = fake_function_names[index];
    return *call;
}

BOOL fake_succeed(FakeCall& call) {
    call.ok = true;
    call.error = 0;
    fake_state().last_error = 0;
    return TRUE;
}

BOOL fake_fail(FakeCall& call, DWORD error) {
    call.ok = false;
    call.error = error;
    fake_state().last_error = error;
    return FALSE;
}

BOOL fake_injected(FakeCall& call, const FakeInjection& injection) {
    return injection.error == 0 ? fake_succeed(call) : fake_fail(call, injection.error);
}

// Handles step by 0x10 from 0x10000, so the first is 0x10010. A closed handle's number is not
// given out again before a reset.
uintptr_t fake_new_handle() {
    FakeState& state = fake_state();
    state.next_handle += 0x10;
    return state.next_handle;
}

void fake_reset() {
    FakeState& state = fake_state();
    // The block map is the only list of these allocations, so they must be freed before the
    // assignment drops it.
    free_blocks(state);
    state = FakeState{};
}

namespace {

// High speed shares the final return, which also gives any value outside the enumerators a size.
uint16_t bulk_packet_size(FakeBusSpeed speed) {
    switch (speed) {
        case FakeBusSpeed::low: return 8;
        case FakeBusSpeed::full: return 64;
        case FakeBusSpeed::high: break;
        case FakeBusSpeed::super: return 1024;
    }
    return 512;
}

UsbSpeed firmware_speed(FakeBusSpeed speed) {
    switch (speed) {
        case FakeBusSpeed::low: return UsbSpeed::low;
        case FakeBusSpeed::full: return UsbSpeed::full;
        case FakeBusSpeed::high:
        case FakeBusSpeed::super: break;
    }
    return UsbSpeed::high;
}

}  // namespace

size_t fake_add_probe(const FakeProbeConfig& config) {
    FakeState& state = fake_state();
    FakeProbe probe{config, probe_make(config.memory_size), {}};
    // The firmware frames requests as the bus speed makes it, in packets of
    // the OUT endpoint's size.
    probe_set_speed(probe.model, firmware_speed(config.bus_speed));
    // With the default high-speed configuration both endpoints go from 0 to 512, and the OUT one
    // sets the model's framing to 512. With several bulk OUT endpoints the last one decides.
    for (WINUSB_PIPE_INFORMATION& endpoint : probe.config.endpoints) {
        if (endpoint.MaximumPacketSize == 0) endpoint.MaximumPacketSize = bulk_packet_size(config.bus_speed);
        if (endpoint.PipeType == UsbdPipeTypeBulk && (endpoint.PipeId & 0x80) == 0) {
            probe.model.framing.max_packet = endpoint.MaximumPacketSize;
        }
    }
    if (config.stale_reply) probe_queue_stale_reply(probe.model);
    state.probes.push_back(std::move(probe));
    return state.probes.size() - 1;
}

ProbeModel& fake_probe(size_t number) {
    return fake_state().probes.at(number).model;
}

size_t fake_probe_count() {
    return fake_state().probes.size();
}

void fake_fail_call(const char* function, unsigned nth, DWORD error, bool every_later) {
    fake_state().failures.push_back({function_named(function), nth, error, every_later});
}

void fake_on_call(const char* function, unsigned nth, std::function<void()> action) {
    fake_state().hooks.push_back({function_named(function), nth, std::move(action)});
}

const std::vector<FakeCall>& fake_calls() {
    return fake_state().calls;
}

std::vector<FakeCall> fake_calls_of(const char* function) {
    std::vector<FakeCall> found;
    for (const FakeCall& call : fake_state().calls) {
        if (call.function == function) found.push_back(call);
    }
    return found;
}

// Reads the counters, not the record, so it still holds after recording is turned off or the
// record is cleared.
size_t fake_call_count(const char* function) {
    return fake_state().counts[static_cast<size_t>(function_named(function))];
}

void fake_set_recording(bool on) {
    fake_state().recording = on;
}

void fake_clear_calls() {
    fake_state().calls.clear();
}

uint64_t fake_now_ms() {
    return fake_state().now_ms;
}

void fake_advance_ms(uint64_t milliseconds) {
    fake_state().now_ms += milliseconds;
}

size_t fake_open_devices() {
    return fake_state().devices.size();
}

size_t fake_open_interfaces() {
    return fake_state().interfaces.size();
}

size_t fake_open_device_sets() {
    return fake_state().sets.size();
}

size_t fake_local_blocks() {
    return fake_state().blocks.size();
}

extern "C" DWORD GetLastError(void) {
    return fake_state().last_error;
}

extern "C" void SetLastError(DWORD code) {
    fake_state().last_error = code;
}
