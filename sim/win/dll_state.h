// The state behind the test-only setupapi.dll and winusb.dll: the Win32
// engine of sim/win32 with the probes that the settings file named by
// DAPLOAD_WINSIM describes, and what only the DLLs do around it: the
// device entries Wine's CreateFileW opens, the trace and the result files.
// One state per process, shared by both DLLs (they forward their emulated
// exports to probe_engine.dll).
#pragma once

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sim/win/engine_config.h"
#include "sim/win32/engine.h"

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

struct DllState {
    bool ready = false;
    EngineConfig config;
    Win32Engine engine;
    std::unique_ptr<FILE, FileCloser> trace;
};

// The process's state, set up on first use, with the engine's clock read.
// DLL exports carry only handles, so the probes live at process level.
DllState& dll_state();

// The same state without setting it up: Wine's own DLLs call SetupAPI for
// other classes, and telling their device sets from ours must not read
// settings or create device entries.
DllState& dll_state_as_is();

// Writes a line to the trace file, if one was asked for.
void dll_trace(DllState& state, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

// The result files the settings ask for, of the probe the run used
// (sim/result_files.h): the command log, written again after each request
// so that a test sees it grow while the program runs, and at the end the
// target memory.
void dll_write_log(DllState& state);
void dll_write_memory(DllState& state);
