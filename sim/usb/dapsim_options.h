// The command line of dapsim:
//   dapsim [--probes N] [--speed low|full|high] [--deny-access]
//          [--memory-in FILE] [--memory-out FILE] [--log FILE]
//          [--unplug-after K] -- COMMAND [ARG...]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/usb/usb_descriptors.h"

struct DapsimOptions {
    unsigned probes = 1;
    UsbSpeed speed = UsbSpeed::high;
    bool deny_access = false;
    std::string memory_in;   // empty: target memory starts zeroed
    std::string memory_out;  // empty: not written
    std::string log;         // empty: not written
    unsigned unplug_after = 0;  // 0: never
    std::vector<std::string> command;
};

inline constexpr const char* DAPSIM_USAGE =
    "usage: dapsim [--probes N] [--speed low|full|high] [--deny-access]\n"
    "              [--memory-in FILE] [--memory-out FILE] [--log FILE]\n"
    "              [--unplug-after K] -- COMMAND [ARG...]\n";

// The options, or nothing and a reason in *error.
std::optional<DapsimOptions> parse_dapsim_options(const std::vector<std::string>& arguments, std::string* error);
