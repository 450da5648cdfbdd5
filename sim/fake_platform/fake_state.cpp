// The fake platform's state, its control functions and the bookkeeping
// shared by every call.
#include "sim/fake_platform/fake_state.h"
#include "sim/win32/platform_codes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

const char* const fake_function_names[FAKE_FUNCTION_COUNT] = {
    "SetupDiGetClassDevsW",
    "SetupDiEnumDeviceInfo",
    "SetupDiEnumDeviceInterfaces",
    "SetupDiGetDeviceInterfaceDetailW",
    "SetupDiDestroyDeviceInfoList",
    "SetupDiGetDeviceInstanceIdW",
    "CM_Get_Parent",
    "CM_Get_Device_IDW",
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

size_t function_named(const char* name) {
    for (size_t i = 0; i < FAKE_FUNCTION_COUNT; ++i) {
        if (std::strcmp(fake_function_names[i], name) == 0) return i;
    }
    std::fprintf(stderr, "fake platform: no platform function named '%s'\n", name);
    std::abort();
}

void free_blocks(FakeState& state) {
    for (const auto& [block, size] : state.blocks) std::free(block);
    state.blocks.clear();
}

}  // namespace

FakeState& fake_state() {
    static FakeState state;
    return state;
}

FakeCall& fake_begin(const char* name) {
    FakeState& state = fake_state();
    const size_t function = function_named(name);
    const unsigned n = ++state.counts[function];

    for (const FakeHook& hook : state.hooks) {
        if (hook.function == function && hook.nth == n) hook.action();
    }
    state.injection = {};
    for (const FakeFailure& failure : state.failures) {
        if (failure.function != function) continue;
        if (failure.nth == n || (failure.every_later && n > failure.nth)) state.injection = {true, failure.error};
    }

    FakeCall* call = &state.scratch;
    if (state.recording) {
        state.calls.emplace_back();
        call = &state.calls.back();
    } else {
        state.scratch = {};
    }
    call->function = fake_function_names[function];
    return *call;
}

BOOL fake_end(FakeCall& call, uint32_t error) {
    call.ok = error == 0;
    call.error = error;
    fake_state().last_error = error;
    return call.ok ? TRUE : FALSE;
}

BOOL fake_injected(FakeCall& call) {
    return fake_end(call, fake_state().injection.error);
}

void fake_reset() {
    FakeState& state = fake_state();
    free_blocks(state);
    state = FakeState{};
}

size_t fake_add_probe(const FakeProbeConfig& config) {
    ProbeSetup setup{config.path, {}, config.bus_speed, {}, config.open_error, config.stale_reply, config.parent_id};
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

size_t fake_call_count(const char* function) {
    return fake_state().counts[function_named(function)];
}

void fake_set_recording(bool on) {
    fake_state().recording = on;
}

void fake_clear_calls() {
    fake_state().calls.clear();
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
    return fake_state().blocks.size();
}

extern "C" DWORD GetLastError(void) {
    return fake_state().last_error;
}

extern "C" void SetLastError(DWORD code) {
    fake_state().last_error = code;
}
