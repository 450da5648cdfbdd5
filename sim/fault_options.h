// The faults the harnesses give their emulated probes, spelled the same in
// every harness: a word, and for most a value. On a command line the word
// follows "--" ("--reply-delay 2000:3"); in a settings file it starts the
// line ("reply-delay 2000:3"). "after K" counts the vendor commands answered
// before the fault strikes (0: before the first); "at N" names one, counted
// from 1. Each harness takes the words its probes can play, and its usage
// lists them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/probe_model.h"

struct FaultOptions {
    // fail-transfer N, short-reply-at N, long-reply-at N, garbage-reply-at N,
    // empty-reply-at N, no-reply-at N, forged-reply HEX:N, unplug-after K,
    // mute-after K, reply-delay MS[:N], invalid-command CMD (each time one more),
    // stuck-at OFFSET (a cell of target memory, from 0x1B040000, that keeps
    // the inverse of what is written; each time one more).
    ProbeFaults firmware;
    bool stale_reply = false;  // stale-reply: each probe starts with a reply queued
    // interface-string TEXT: each probe's v2 interface string; nothing: the harness's own.
    std::optional<std::string> interface_string;
    // stall-after K: the bulk endpoints halt once K vendor commands are answered; nothing: never.
    std::optional<unsigned> stall_after;
    bool held = false;          // held: another program holds each probe's v2 interface
    std::string kernel_driver;  // kernel-driver NAME: bound to each probe's v2 interface; empty: none
};

enum class FaultWord {
    unknown,  // not a fault
    flag,     // stands alone
    valued,   // takes a value
};

// What a word is, without the "--" of a command line.
FaultWord fault_word(std::string_view name);

// Whether name is among the faults a harness plays.
bool fault_among(std::string_view name, std::span<const std::string_view> played);

// Sets the fault that name gives (a flag's value is empty). Otherwise false
// and, in *reason, what the word takes ("takes a number of vendor
// commands"), for the harness to put after the word as its user spelled it.
bool parse_fault(std::string_view name, const std::string& value, FaultOptions* faults, std::string* reason);

// The firmware's faults and the stale reply; the rest is the transport's.
void probe_play_faults(ProbeModel& probe, const FaultOptions& faults);
