// What ends a failure code that the link prints without a line feed:
// "Error %d." when the probe cannot be opened, "WinUsb_Initialize Error %d."
// when its interface cannot be bound. One implementation per platform,
// chosen by CMake. On Windows it is nothing, so the console shows what it
// always has (the pause prompt follows on the same line). Elsewhere it is
// the line feed that ends the line and, for a failure the user can act on,
// a hint on the lines after it, so the shell prompt never lands on the
// code's line.
#pragma once

#include "link/platform.h"

// After "Error %d." when CreateFileW failed with code.
const char* open_failure_end(DWORD code);
// After "WinUsb_Initialize Error %d." when WinUsb_Initialize failed with code.
const char* initialize_failure_end(DWORD code);
