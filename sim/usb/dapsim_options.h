// The command line of dapsim (DAPSIM_USAGE below).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/fault_options.h"

struct DapsimOptions {
    unsigned probes = 1;
    UsbSpeed speed = UsbSpeed::high;
    bool deny_access = false;
    std::string memory_in;   // empty: target memory starts zeroed
    std::string memory_out;  // empty: not written
    std::string log;         // empty: not written
    bool foreign = false;       // devices that are not v2 probes share the bus
    bool composite = false;     // each probe is HID interface 0 plus the v2 interface 1
    // What every probe plays: the fault words of FAULTS in dapsim_options.cpp.
    FaultOptions faults;
    // --serial TEXT, once per probe in probe order ("" for none); the
    // probes after them keep their own serial numbers (DAPSIM1001, ...).
    std::vector<std::string> serials;
    bool help = false;          // print the usage and exit
    std::vector<std::string> command;
};

inline constexpr const char* DAPSIM_USAGE =
    "usage: dapsim [--probes N] [--speed low|full|high] [--deny-access]\n"
    "              [--memory-in FILE] [--memory-out FILE] [--log FILE]\n"
    "              [--unplug-after K] [--mute-after K] [--reply-delay MS[:N]]\n"
    "              [--stale-reply] [--foreign] [--composite]\n"
    "              [--interface-string TEXT] [--stall-after K] [--held]\n"
    "              [--kernel-driver NAME]\n"
    "              [--invalid-command CMD]... [--stuck-at OFFSET]...\n"
    "              [--serial TEXT]...\n"
    "              -- COMMAND [ARG...]\n"
    "       dapsim --help\n";

// The options, or nothing and a reason in *error.
std::optional<DapsimOptions> parse_dapsim_options(const std::vector<std::string>& arguments, std::string* error);
