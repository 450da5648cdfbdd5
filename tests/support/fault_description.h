// Every fault a FaultOptions sets, as one line of text, so that a test can
// compare what two parsers made of the same words.
#pragma once

#include <cstdio>
#include <string>

#include "sim/fault_options.h"

// Items come in the fixed order below, each closed by a semicolon, whatever order the faults were
// set in: held with fail_transfer 3 gives "fail_transfer 3;held;". Fields that are zero, empty or
// unset add nothing.
inline std::string describe_faults(const FaultOptions& faults) {
    const ProbeFaults& f = faults.firmware;
    std::string text;
    const auto count = [&text](const char* name, unsigned value) {
        if (value != 0) text += std::string(name) + " " + std::to_string(value) + ";";
    };
    count("fail_transfer", f.fail_transfer);
    count("short_reply_at", f.short_reply_at);
    count("long_reply_at", f.long_reply_at);
    count("garbage_reply_at", f.garbage_reply_at);
    count("empty_reply_at", f.empty_reply_at);
    count("no_reply_at", f.no_reply_at);
    count("unplug_from", f.unplug_from);
    count("mute_from", f.mute_from);
    // Either half alone is enough to print, so a half-set fault still shows. Bytes 0a ff at 2 give
    // "forged_reply 0aff at 2;".
    if (f.forged_reply_at != 0 || !f.forged_reply.empty()) {
        text += "forged_reply ";
        for (uint8_t byte : f.forged_reply) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            text += hex;
        }
        text += " at " + std::to_string(f.forged_reply_at) + ";";
    }
    if (f.reply_delay_ms != 0 || f.reply_delay_at != 0) {
        text += "reply_delay " + std::to_string(f.reply_delay_ms) + " at " + std::to_string(f.reply_delay_at) + ";";
    }
    // Decimal, so command 0x96 reads "invalid 150;".
    for (uint8_t command : f.invalid_commands) text += "invalid " + std::to_string(command) + ";";
    if (faults.stale_reply) text += "stale_reply;";
    if (faults.interface_string) text += "interface_string " + *faults.interface_string + ";";
    // Presence decides here, not value: a stall_after set to 0 prints "stall_after 0;", while a
    // count of 0 above prints nothing.
    if (faults.stall_after) text += "stall_after " + std::to_string(*faults.stall_after) + ";";
    if (faults.held) text += "held;";
    if (!faults.kernel_driver.empty()) text += "kernel_driver " + faults.kernel_driver + ";";
    return text;
}
