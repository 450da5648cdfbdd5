// What the emulated probes look like in one test run, read from the small
// file that the environment variable DAPLOAD_WINSIM names. One setting a
// line, a word and its value, the words as on the harnesses' command lines
// without their "--" (dapsim's --reply-delay 2000:3 is "reply-delay 2000:3"
// here); '#' starts a comment:
//
//   probes 2                  probes present (default 1)
//   serials A1 - A1           serial numbers, in walk order (default DAPSIM1, DAPSIM2, ...);
//                             "-" for a probe without one (its id is generated)
//   composite                 each probe is a function of a composite device: its path holds
//                             a generated id, its serial is in its parent device's id
//   deny 2                    the Nth probe (from 1) cannot be opened: access denied
//   speed full                the bus speed: low, full, high or super (default high)
//   fail WinUsb_Initialize 31 every call of that name fails with that last-error code (0:
//                             succeeds without effect); with a number after the name, only
//                             that call, counted from 1 (WinUsb_SetPipePolicy2)
//   log Z:\tmp\log.txt        one line per vendor command ("write 0x1b040000 128", "finish")
//   trace Z:\tmp\trace.txt    one line per emulated call, with the bytes of every OUT transfer
//   memory-out Z:\tmp\m.bin   target memory written by the program, saved when the process ends
//
// and every probe's firmware faults, the words of sim/fault_options.h, with
// the rest of the line as the value ("reply-delay 2000:3", "stale-reply",
// "forged-reply 7f01ff:3"); invalid-command and stuck-at take one value a
// line, on as many lines as needed. What each does: ProbeFaults
// (sim/probe_model.h).
#pragma once

#include <string>
#include <vector>

#include "sim/fault_options.h"
#include "sim/win32/calls.h"

struct EngineConfig {
    unsigned probes = 1;
    std::vector<std::string> serials;
    bool composite = false;
    unsigned deny = 0;  // 1-based probe number, 0 for none
    UsbSpeed speed = UsbSpeed::high;
    std::vector<CallFailure> failures;
    FaultOptions faults;
    std::string log_path;
    std::string trace_path;
    std::string memory_path;
};

// Parses the settings text. Returns false and names the offending line in
// *error for anything it does not understand.
bool parse_engine_config(const std::string& text, EngineConfig* config, std::string* error);

// The serial number of the index-th probe (0-based).
std::string engine_serial(const EngineConfig& config, unsigned index);
