// The engine's record of calls, with the injected outcomes and the
// actions tests attach to them.
#include "sim/win32/calls.h"

#include <cstdlib>

// Turns a function's name into its position in this table, which keys the call counts, the hooks
// and the injected failures. call_begin counts a call and settles its injected outcome, and
// call_end stores the code in the Win32Call that call_begin returned. A name the table lacks
// aborts the program.
const char* const call_function_names[CALL_FUNCTION_COUNT] = {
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

bool call_function_named(const std::string& name, size_t* function) {
    for (size_t i = 0; i < CALL_FUNCTION_COUNT; ++i) {
        if (name != call_function_names[i]) continue;
        *function = i;
        return true;
    }
    return false;
}

Win32Call& call_begin(Win32Calls& calls, const char* name) {
    size_t function = 0;
    if (!call_function_named(name, &function)) std::abort();  // the adapters name only these
    const unsigned n = ++calls.counts[function];

    // Hooks run before the failures are searched, so an action can add a failure that strikes this
    // very call. It must not change calls.hooks, which is being walked.
    for (const CallHook& hook : calls.hooks) {
        if (hook.function == function && hook.nth == n) hook.action();
    }
    calls.injected = false;
    for (const CallFailure& failure : calls.failures) {
        if (failure.function != function) continue;
        // With nth 3, every_later strikes calls 3, 4, 5 and on; without it, call 3 alone. Of
        // several matches the last one's error stands.
        if (failure.nth != n && !(failure.every_later && n > failure.nth)) continue;
        calls.injected = true;
        calls.injected_error = failure.error;
    }

    Win32Call* call = &calls.scratch;
    if (calls.recording) {
        // Growing the record may move its entries, so the returned reference holds only until the
        // next call_begin.
        calls.record.emplace_back();
        call = &calls.record.back();
    } else {
        calls.scratch = {};
    }
    call->function = call_function_names[function];
    return *call;
}

uint32_t call_end(Win32Call& call, uint32_t error) {
    call.ok = error == 0;
    call.error = error;
    return error;
}
