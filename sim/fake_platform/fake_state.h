// The fake platform's global state: the engine it exposes, whose record
// of calls (sim/win32/calls.h) every call shares, the local heap and the
// last-error value.
#pragma once

#include <cstddef>
#include <map>

#include "sim/fake_platform/fake_platform.h"

struct FakeState {
    Win32Engine engine;
    std::map<void*, size_t> blocks;  // local-heap block -> size
    DWORD last_error = 0;
};

FakeState& fake_state();

inline Win32Engine& fake_engine() {
    return fake_state().engine;
}

inline uintptr_t fake_id(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// The kernel's calls, which only the fake serves (kernel.cpp), begin and
// end as the engine's do.
inline FakeCall& fake_begin(const char* function) {
    return call_begin(fake_engine().calls, function);
}
// The injected error, 0 when none strikes or an injected success does.
inline DWORD fake_injected_error() {
    const Win32Calls& calls = fake_engine().calls;
    return calls.injected ? calls.injected_error : 0;
}
// Ends a call with its code (0: success), setting the last-error value;
// TRUE on success.
inline BOOL fake_end(FakeCall& call, uint32_t error) {
    call_end(call, error);
    fake_state().last_error = error;
    return error == 0 ? TRUE : FALSE;
}
