// The fake platform's global state and the bookkeeping every call shares:
// counting, injected failures, hooks, the record and the last-error value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/fake_platform/fake_platform.h"

// The platform functions the fake serves, in the order of fake_function_names.
enum class FakeFn : size_t {
    SetupDiGetClassDevsW,
    SetupDiEnumDeviceInfo,
    SetupDiEnumDeviceInterfaces,
    SetupDiGetDeviceInterfaceDetailW,
    SetupDiDestroyDeviceInfoList,
    CreateFileW,
    CloseHandle,
    LocalAlloc,
    LocalFree,
    WinUsb_Initialize,
    WinUsb_Free,
    WinUsb_QueryDeviceInformation,
    WinUsb_QueryInterfaceSettings,
    WinUsb_QueryPipe,
    WinUsb_WritePipe,
    WinUsb_ReadPipe,
    WinUsb_SetPipePolicy,
    count,
};
inline constexpr size_t FAKE_FUNCTION_COUNT = static_cast<size_t>(FakeFn::count);
extern const char* const fake_function_names[FAKE_FUNCTION_COUNT];

struct FakeProbe {
    FakeProbeConfig config;
    ProbeModel model;
    // When the request of each queued reply was taken, on the virtual clock,
    // oldest (the head of the IN queue) first.
    std::deque<uint64_t> replies_taken_at;
};

// WinUSB's defaults: no time-out, no zero-length packet.
struct FakePipePolicy {
    ULONG timeout_ms = 0;
    bool short_packet_terminate = false;
};

struct FakeInterface {
    size_t probe;
    uintptr_t device;  // the device handle it was bound to
    std::map<UCHAR, FakePipePolicy> policies;  // by pipe identifier; absent: the defaults
};

struct FakeFailure {
    FakeFn function;
    unsigned nth;
    DWORD error;
    bool every_later;
};

struct FakeHook {
    FakeFn function;
    unsigned nth;
    std::function<void()> action;
};

struct FakeState {
    std::deque<FakeProbe> probes;  // a deque keeps ProbeModel references valid as probes are added
    std::map<uintptr_t, std::vector<size_t>> sets;  // device information set -> member probes
    std::map<uintptr_t, size_t> devices;            // open device handle -> probe
    std::map<uintptr_t, FakeInterface> interfaces;  // WinUSB interface handle -> probe
    std::map<void*, size_t> blocks;                 // local-heap block -> size
    std::vector<FakeFailure> failures;
    std::vector<FakeHook> hooks;
    unsigned counts[FAKE_FUNCTION_COUNT] = {};
    std::vector<FakeCall> calls;
    FakeCall scratch;  // where an unrecorded call's details go
    bool recording = true;
    DWORD last_error = 0;
    uint64_t now_ms = 0;  // the virtual clock
    uintptr_t next_handle = 0x10000;
};

FakeState& fake_state();

// An injected outcome for the current call, if one strikes.
struct FakeInjection {
    bool strikes = false;
    DWORD error = 0;  // 0: report success without any effect
};

// Starts a call: counts it, runs its hooks, opens its record and says
// whether an injected outcome strikes.
FakeCall& fake_begin(FakeFn function, FakeInjection& injection);

// Ends a call with its outcome, setting the last-error value (0 on success).
BOOL fake_succeed(FakeCall& call);
BOOL fake_fail(FakeCall& call, DWORD error);
// Ends a call with its injected outcome.
BOOL fake_injected(FakeCall& call, const FakeInjection& injection);

uintptr_t fake_new_handle();

inline uintptr_t fake_id(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}
inline void* fake_handle(uintptr_t id) {
    return reinterpret_cast<void*>(id);
}
