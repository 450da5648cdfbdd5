// The command line of dapsim (DAPSIM_USAGE below).
#pragma once

#include <cstdint>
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
    unsigned mute_from = 0;       // --mute-after K: K + 1, the first vendor command not answered; 0: never
    unsigned reply_delay_ms = 0;  // --reply-delay MS[:N]: how late the reply comes
    unsigned reply_delay_at = 0;  // the vendor command whose reply is late; 0: every one
    bool stale_reply = false;   // each probe starts with a reply queued
    bool foreign = false;       // devices that are not v2 probes share the bus
    bool composite = false;     // each probe is HID interface 0 plus the v2 interface 1
    std::string interface_string = PROBE_INTERFACE_STRING;  // each probe's v2 interface string
    // The probes' bulk endpoints halt once this many vendor commands are
    // answered (0: from the start); nothing: never.
    std::optional<unsigned> stall_after;
    bool held = false;  // another program holds each probe's v2 interface
    std::string kernel_driver;  // bound to each probe's v2 interface; empty: none
    std::vector<uint8_t> invalid_commands;  // --invalid-command CMD, each: a command byte the firmware lacks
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
    "              [--invalid-command CMD]...\n"
    "              -- COMMAND [ARG...]\n"
    "       dapsim --help\n";

// The options, or nothing and a reason in *error.
std::optional<DapsimOptions> parse_dapsim_options(const std::vector<std::string>& arguments, std::string* error);
