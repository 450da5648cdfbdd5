// The fake platform's state, its control functions, and what it gives the
// engine's calls (sim/win32/exports.h): the engine itself, handles as they
// are, and waits on the virtual clock.
#include "sim/fake_platform/fake_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim/win32/exports.h"
#include "sim/win32/platform_codes.h"

namespace {

// Gives the index under which failures, hooks and call counts are kept.
size_t function_named(const char* name) {
    size_t function = 0;
    if (call_function_named(name, &function)) return function;
    std::fprintf(stderr, "fake platform: no platform function named '%s'\n", name);
    std::abort();
}

void free_blocks(FakeState& state) {
    for (const auto& [block, size] : state.blocks) std::free(block);
    state.blocks.clear();
}

}  // namespace

// Built on the first call and shared by the whole process, so tests start clean only if they call
// fake_reset.
FakeState& fake_state() {
    static FakeState state;
    return state;
}

Win32Engine& adapter_engine() {
    return fake_engine();
}

// The handle's own value serves as the engine's id, so no table of handles is needed here.
uintptr_t adapter_device(Win32Engine&, HANDLE device, Win32Call&) {
    return fake_id(device);
}

uintptr_t adapter_interface(Win32Engine&, WINUSB_INTERFACE_HANDLE iface) {
    return fake_id(iface);
}

// The virtual clock cannot wait for ever: it moves by a day instead.
uint64_t adapter_wait(Win32Engine& engine, uint64_t milliseconds) {
    // The endless wait is replaced before the addition, so the marker value itself never reaches
    // the clock. The caller gets the time really added: 86,400,000 ms in that case.
    const uint64_t waited = milliseconds == ENGINE_FOREVER ? FAKE_FOREVER_MS : milliseconds;
    engine.now_ms += waited;
    return waited;
}

void adapter_done(Win32Engine&, const Win32Call&) {}

void fake_reset() {
    FakeState& state = fake_state();
    // The blocks must be freed first: the assignment below drops the only list of them. References
    // taken earlier from fake_probe or fake_calls must not be used after a reset.
    free_blocks(state);
    state = FakeState{};
}

size_t fake_add_probe(const FakeProbeConfig& config) {
    // The values go in by field order. The two empty braces stand for the interface class and the
    // pipes, which are filled in below.
    ProbeSetup setup{config.path, {}, config.bus_speed, {}, config.open_error, config.stale_reply, config.parent_id};
    // A byte copy between two GUID types, which relies on both having the same layout.
    std::memcpy(&setup.interface_class, &config.interface_class, sizeof(GUID));
    for (const WINUSB_PIPE_INFORMATION& pipe : config.endpoints) {
        setup.pipes.push_back({static_cast<uint8_t>(pipe.PipeType), pipe.PipeId, pipe.MaximumPacketSize,
                               pipe.Interval});
    }
    return engine_add_probe(fake_engine(), std::move(setup), probe_make(config.memory_size));
}

ProbeModel& fake_probe(size_t number) {
    return fake_engine().probes.at(number).model;
}

void fake_fail_call(const char* function, unsigned nth, DWORD error, bool every_later) {
    // The name is resolved here, so a misspelt one aborts during the test's set-up, not later.
    // Entries add up until fake_reset.
    fake_engine().calls.failures.push_back({function_named(function), nth, error, every_later});
}

void fake_on_call(const char* function, unsigned nth, std::function<void()> action) {
    fake_engine().calls.hooks.push_back({function_named(function), nth, std::move(action)});
}

const std::vector<FakeCall>& fake_calls() {
    // This is the live record, which grows with further calls; copy it to keep a snapshot.
    return fake_engine().calls.record;
}

std::vector<FakeCall> fake_calls_of(const char* function) {
    std::vector<FakeCall> found;
    for (const FakeCall& call : fake_calls()) {
        // The matches are copied, so they outlive fake_clear_calls. An unknown name gives an empty
        // list here instead of aborting.
        if (call.function == function) found.push_back(call);
    }
    return found;
}

size_t fake_call_count(const char* function) {
    // Reads the counter, not the record, so clearing the record leaves this number as it was.
    return fake_engine().calls.counts[function_named(function)];
}

void fake_set_recording(bool on) {
    fake_engine().calls.recording = on;
}

void fake_clear_calls() {
    fake_engine().calls.record.clear();
}

uint64_t fake_now_ms() {
    return fake_engine().now_ms;
}

void fake_advance_ms(uint64_t milliseconds) {
    fake_engine().now_ms += milliseconds;
}

size_t fake_open_devices() {
    return fake_engine().devices.size();
}

size_t fake_open_interfaces() {
    return fake_engine().interfaces.size();
}

size_t fake_open_device_sets() {
    return fake_engine().sets.size();
}

size_t fake_local_blocks() {
    // Blocks are counted in the fake's own state, while the three handle counts above come from
    // the engine.
    return fake_state().blocks.size();
}

extern "C" DWORD GetLastError(void) {
    return fake_state().last_error;
}

extern "C" void SetLastError(DWORD code) {
    // One value for the whole process, where Windows keeps one per thread.
    fake_state().last_error = code;
}
