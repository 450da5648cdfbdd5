// Probe faults read from fuzz input: each fault strikes at a small count,
// or (most often) never.
#pragma once

#include "fuzz/support/fuzz_bytes.h"
#include "sim/probe_model.h"

// 0 (never) for three bytes in four; otherwise a count from 1 to 64.
inline unsigned maybe_count(FuzzBytes& in) {
    const uint8_t byte = take_u8(in);
    return byte < 0xC0 ? 0 : (byte & 0x3F) + 1u;
}

// Every fault kind of the model, in a fixed order of input bytes.
inline void take_probe_faults(FuzzBytes& in, ProbeFaults& f) {
    f.fail_transfer = maybe_count(in);
    f.short_reply_at = maybe_count(in);
    f.unplug_from = maybe_count(in);
    f.long_reply_at = maybe_count(in);
    f.garbage_reply_at = maybe_count(in);
    f.empty_reply_at = maybe_count(in);
    f.no_reply_at = maybe_count(in);
    f.forged_reply_at = maybe_count(in);
    if (f.forged_reply_at != 0) f.forged_reply = take_bytes(in, take_u8(in) % 140);
}

// A firmware that hangs, and replies that come 1 to 64 s late (that of one
// vendor command, or of every one). Only for whole jobs, where a time-out
// ends the job: a link that went on after one would read the late reply
// as the next exchange's, one behind.
inline void take_time_faults(FuzzBytes& in, ProbeFaults& f) {
    f.mute_from = maybe_count(in);
    f.reply_delay_ms = maybe_count(in) * 1000u;
    f.reply_delay_at = maybe_count(in);
}
