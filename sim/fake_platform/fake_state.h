// The fake platform's global state: the engine it exposes, and the
// bookkeeping every call shares: counting, injected failures, hooks, the
// record and the last-error value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/fake_platform/fake_platform.h"

// The platform functions the fake serves, by name.
inline constexpr size_t FAKE_FUNCTION_COUNT = 20;
extern const char* const fake_function_names[FAKE_FUNCTION_COUNT];

struct FakeFailure {
    size_t function;  // index into fake_function_names
    unsigned nth;
    DWORD error;
    bool every_later;
};

struct FakeHook {
    size_t function;
    unsigned nth;
    std::function<void()> action;
};

// An injected outcome for the current call, if one strikes.
struct FakeInjection {
    bool strikes = false;
    DWORD error = 0;  // 0: report success without any effect
};

struct FakeState {
    Win32Engine engine;
    FakeInjection injection;  // the current call's
    std::map<void*, size_t> blocks;  // local-heap block -> size
    std::vector<FakeFailure> failures;
    std::vector<FakeHook> hooks;
    unsigned counts[FAKE_FUNCTION_COUNT] = {};
    std::vector<FakeCall> calls;
    FakeCall scratch;  // where an unrecorded call's details go
    bool recording = true;
    DWORD last_error = 0;
};

FakeState& fake_state();

inline Win32Engine& fake_engine() {
    return fake_state().engine;
}

// Starts a call of the named function (its __func__): counts it, runs its
// hooks, opens its record and finds whether an injected outcome strikes.
FakeCall& fake_begin(const char* function);
inline const FakeInjection& fake_injection() {
    return fake_state().injection;
}
// The injected error, for the calls on which an injected success has no
// effect (those that return a handle or a block, and WinUsb_Initialize).
inline DWORD fake_injected_error() {
    return fake_injection().strikes ? fake_injection().error : 0;
}

// Ends a call with the engine's code (0: success), setting the last-error
// value; TRUE on success.
BOOL fake_end(FakeCall& call, uint32_t error);
// Ends a call with its injected outcome.
BOOL fake_injected(FakeCall& call);

inline uintptr_t fake_id(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}
inline void* fake_handle(uintptr_t id) {
    return reinterpret_cast<void*>(id);
}

inline bool fake_recording() {
    return fake_state().recording;
}
