// The probe engine behind the test-only setupapi.dll and winusb.dll: one
// state per process, shared by both DLLs (they forward their emulated
// exports here), built from the settings file named by DAPLOAD_WINSIM.
#pragma once

#include <windows.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/probe_model.h"
#include "sim/win/engine_config.h"

struct EngineProbe {
    std::wstring path;       // the device path SetupAPI hands out: \\?\usb#vid_1209&pid_0001#SERIAL#{...}
    std::wstring file_name;  // its last component, lower case, as the opened file reports it
    ProbeModel model;
    // When the request of each queued reply was taken (GetTickCount64), head
    // first: a late reply becomes readable its delay after that.
    std::deque<ULONGLONG> request_times;
};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FileOwner = std::unique_ptr<FILE, FileCloser>;

struct Engine {
    bool ready = false;
    EngineConfig config;
    std::vector<EngineProbe> probes;
    std::set<const void*> sets;        // device information sets handed out
    std::set<const void*> interfaces;  // WinUSB interface handles handed out
    std::map<std::string, unsigned> calls;  // calls made so far, by name
    int talking_probe = -1;            // the probe that received vendor commands
    size_t logged_commands = 0;        // entries of that probe's log already written out
    FileOwner log;
    FileOwner trace;
};

// The process's engine, set up on first use. DLL exports carry only
// handles, so the emulated devices have to live at process level.
Engine& engine();

// The same state without setting it up: Wine's own DLLs call SetupAPI for
// other classes, and telling their device sets from ours must not read
// settings or create device entries.
Engine& engine_state();

// The firmware frames requests as the bus speed makes it, in packets of
// the bulk endpoints' size (engine_winusb.cpp).
void engine_frame_by_speed(ProbeModel& model, EngineBusSpeed speed);

// Keeps request_times as long as the model's queue of replies: a reply
// queued since the last call was asked for now, a reply gone was the head.
void engine_note_replies(EngineProbe& probe);

// Writes a line to the trace file, if one was asked for.
void engine_trace(Engine& state, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

// A configured failure for the named call: sets the last error and returns
// true when the call must fail.
bool engine_injected_failure(Engine& state, const char* call);

// Writes out the vendor commands logged since the last call.
void engine_flush_log(Engine& state);

// Saves the target memory of the probe that received vendor commands.
void engine_save_memory(Engine& state);

// The real Wine setupapi.dll, renamed beside the test DLLs; calls for other
// interface classes and foreign device sets go there.
FARPROC engine_real_setupapi(const char* name);
