// The calls a program makes of the engine, as both adapters see them: each
// one counted, open to an injected outcome and to a test's action, and
// recorded with its arguments and its result. Tests read the record in
// process; the Wine DLLs write it out as their trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The platform functions the engine's adapters serve, by name.
inline constexpr size_t CALL_FUNCTION_COUNT = 20;
extern const char* const call_function_names[CALL_FUNCTION_COUNT];
// The function of that name, if there is one.
bool call_function_named(const std::string& name, size_t* function);

// One call as the program made it. Only the fields that matter for the
// function are filled; the rest stay zero.
struct Win32Call {
    std::string function;
    uintptr_t handle = 0;       // the set, device or interface handle the call was given
    uint32_t index = 0;         // member, alternate setting, pipe index, information or policy type, devnode
    uint32_t flags = 0;         // class query flags, CreateFileW access, LocalAlloc flags
    uint32_t share = 0;         // CreateFileW sharing
    uint32_t disposition = 0;   // CreateFileW creation disposition
    uint32_t attributes = 0;    // CreateFileW flags and attributes
    uint8_t pipe = 0;           // WritePipe / ReadPipe / SetPipePolicy pipe identifier
    uint32_t length = 0;        // buffer length or size asked for; SetPipePolicy: the value's length
    std::vector<uint8_t> bytes; // WritePipe: the bytes sent; ReadPipe: received; SetPipePolicy: the value
    uint32_t timeout = 0;       // WritePipe / ReadPipe: the pipe's time-out in force, in ms (0: none)
    uint64_t waited_ms = 0;     // ReadPipe: the time the transfer waited
    bool zero_packet = false;   // WritePipe: a zero-length packet ended the transfer
    std::wstring path;          // CreateFileW: the path; WinUsb_Initialize: the device's, where known
    uint8_t interface_class[16] = {};  // class query and interface enumeration: the class asked for
    bool overlapped = false;    // an OVERLAPPED structure was passed
    bool ok = false;            // the call succeeded
    uint32_t error = 0;         // the Win32 code (or CONFIGRET) the call left
    uintptr_t result = 0;       // the handle or block the call returned; a transfer's bytes moved
};

// The nth call (from 1) of a function fails with error, without any other
// effect; every_later: that call and every later one. Error 0 makes a call
// report success without any effect or output.
struct CallFailure {
    size_t function;
    unsigned nth;
    uint32_t error;
    bool every_later = false;
};

struct CallHook {
    size_t function;
    unsigned nth;
    std::function<void()> action;  // run just before that call
};

struct Win32Calls {
    std::vector<CallFailure> failures;
    std::vector<CallHook> hooks;
    unsigned counts[CALL_FUNCTION_COUNT] = {};
    std::vector<Win32Call> record;
    Win32Call scratch;  // where an unrecorded call's details go
    bool recording = true;
    bool injected = false;      // an injected outcome strikes the current call
    uint32_t injected_error = 0;
};

// Starts a call of the named function: counts it, runs its hooks, finds
// whether an injected outcome strikes and opens its record.
Win32Call& call_begin(Win32Calls& calls, const char* function);
// Ends it with its code (0: success); returns the code.
uint32_t call_end(Win32Call& call, uint32_t error);
