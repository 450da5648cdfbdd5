// The calling thread's last-error value, as kernel32 keeps it. Every call
// of this layer sets it: 0 on success, a Win32 code on failure, so a stale
// code never survives a call that worked.
#include "link/platform.h"

namespace {
// The platform contract is a per-thread value read after the failing call.
thread_local DWORD last_error = ERROR_SUCCESS;
}  // namespace

extern "C" DWORD GetLastError(void) {
    return last_error;
}

extern "C" void SetLastError(DWORD code) {
    last_error = code;
}
