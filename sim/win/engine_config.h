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
// and every probe's firmware faults (sim/fault_options.h), the rest of the
// line being the value:
//   stale-reply               each probe starts with a reply queued, as after an interrupted run
//   fail-transfer 7           the 7th bulk transfer (OUT or IN) fails
//   short-reply-at 3          the reply to the 3rd vendor command is one byte short; likewise
//                             long-reply-at (one byte more), garbage-reply-at (every byte
//                             inverted), empty-reply-at (a zero-length packet), no-reply-at (none)
//   forged-reply 7f01ff:3     the reply to the 3rd vendor command is these bytes
//   unplug-after 2            the probe is gone once 2 vendor commands are answered (0: before
//                             the first)
//   mute-after 3              the first 3 vendor commands are answered, then none (the
//                             firmware still takes requests and stores writes)
//   reply-delay 2000:3        the reply to the 3rd vendor command comes 2000 ms late;
//                             without :N every reply does
//   invalid-command 0x95      the firmware lacks this command byte: answered DAP_Invalid,
//                             logged "invalid 0x95"; one a line, as many lines as needed
//   stuck-at 200              the cell at 0x1B040000 + 200 keeps the inverse of what is
//                             written; one a line, as many lines as needed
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
