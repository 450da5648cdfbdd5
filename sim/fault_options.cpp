#include "sim/fault_options.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace {

constexpr size_t MAX_DRIVER_NAME = 255;  // as long as usbfs reports a driver's name

enum class Takes {
    nothing,       // a flag
    transfer_at,   // N: a bulk transfer from 1
    command_at,    // N: a vendor command from 1
    after,         // K: answered commands; the model counts the first struck one
    delay,         // MS[:N]
    forged_reply,  // HEX:N
    command_byte,  // CMD, each time one more
    offset,        // OFFSET into target memory, each time one more
    text,          // anything, spaces included
    stall,         // K, 0 included
    driver_name,
};

struct Word {
    std::string_view name;
    Takes takes;
    unsigned ProbeFaults::*count = nullptr;
    bool FaultOptions::*flag = nullptr;
};

constexpr Word WORDS[] = {
    {.name = "fail-transfer", .takes = Takes::transfer_at, .count = &ProbeFaults::fail_transfer},
    {.name = "short-reply-at", .takes = Takes::command_at, .count = &ProbeFaults::short_reply_at},
    {.name = "long-reply-at", .takes = Takes::command_at, .count = &ProbeFaults::long_reply_at},
    {.name = "garbage-reply-at", .takes = Takes::command_at, .count = &ProbeFaults::garbage_reply_at},
    {.name = "empty-reply-at", .takes = Takes::command_at, .count = &ProbeFaults::empty_reply_at},
    {.name = "no-reply-at", .takes = Takes::command_at, .count = &ProbeFaults::no_reply_at},
    {.name = "forged-reply", .takes = Takes::forged_reply},
    {.name = "unplug-after", .takes = Takes::after, .count = &ProbeFaults::unplug_from},
    {.name = "mute-after", .takes = Takes::after, .count = &ProbeFaults::mute_from},
    {.name = "reply-delay", .takes = Takes::delay},
    {.name = "invalid-command", .takes = Takes::command_byte},
    {.name = "stuck-at", .takes = Takes::offset},
    {.name = "stale-reply", .takes = Takes::nothing, .flag = &FaultOptions::stale_reply},
    {.name = "interface-string", .takes = Takes::text},
    {.name = "stall-after", .takes = Takes::stall},
    {.name = "held", .takes = Takes::nothing, .flag = &FaultOptions::held},
    {.name = "kernel-driver", .takes = Takes::driver_name},
};

const Word* find_word(std::string_view name) {
    for (const Word& word : WORDS) {
        if (word.name == name) return &word;
    }
    return nullptr;
}

// Decimal digits and nothing else.
bool parse_count(std::string_view text, unsigned* value) {
    const char* last = text.data() + text.size();
    const auto [end, failure] = std::from_chars(text.data(), last, *value);
    return !text.empty() && failure == std::errc{} && end == last;
}

bool parse_ordinal(std::string_view text, unsigned* value) {
    return parse_count(text, value) && *value != 0;
}

// MS, or MS:N with N a vendor command counted from 1.
bool parse_delay(std::string_view text, ProbeFaults* faults) {
    const size_t colon = text.find(':');
    unsigned at = 0;
    if (colon != std::string_view::npos && !parse_ordinal(text.substr(colon + 1), &at)) return false;
    if (!parse_count(text.substr(0, colon), &faults->reply_delay_ms)) return false;
    faults->reply_delay_at = at;
    return true;
}

// HEX:N, at least one byte, in pairs of hex digits.
bool parse_forged_reply(std::string_view text, ProbeFaults* faults) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at < colon; at += 2) {
        uint8_t byte = 0;
        const char* first = text.data() + at;
        const auto [end, failure] = std::from_chars(first, first + 2, byte, 16);
        if (failure != std::errc{} || end != first + 2) return false;
        bytes.push_back(byte);
    }
    if (!parse_ordinal(text.substr(colon + 1), &faults->forged_reply_at)) return false;
    faults->forged_reply = std::move(bytes);
    return true;
}

bool refuse(std::string* reason, std::string text) {
    *reason = std::move(text);
    return false;
}

}  // namespace

FaultWord fault_word(std::string_view name) {
    const Word* word = find_word(name);
    if (word == nullptr) return FaultWord::unknown;
    return word->takes == Takes::nothing ? FaultWord::flag : FaultWord::valued;
}

bool fault_among(std::string_view name, std::span<const std::string_view> played) {
    return std::find(played.begin(), played.end(), name) != played.end();
}

bool parse_fault(std::string_view name, const std::string& value, FaultOptions* faults, std::string* reason) {
    const Word* word = find_word(name);
    if (word == nullptr) return refuse(reason, "is no fault");
    ProbeFaults& firmware = faults->firmware;
    switch (word->takes) {
        case Takes::nothing:
            if (!value.empty()) return refuse(reason, "takes no value");
            faults->*word->flag = true;
            return true;
        case Takes::transfer_at:
            return parse_ordinal(value, &(firmware.*word->count)) ||
                   refuse(reason, "takes a bulk transfer counted from 1");
        case Takes::command_at:
            return parse_ordinal(value, &(firmware.*word->count)) ||
                   refuse(reason, "takes a vendor command counted from 1");
        case Takes::after: {
            // Stored as the first command struck, so that 0 stays "never".
            unsigned answered = 0;
            if (!parse_count(value, &answered) || answered == UINT_MAX) {
                return refuse(reason, "takes a number of vendor commands");
            }
            firmware.*word->count = answered + 1;
            return true;
        }
        case Takes::delay:
            return parse_delay(value, &firmware) ||
                   refuse(reason, "takes milliseconds, and after a colon the vendor command from 1");
        case Takes::forged_reply:
            return parse_forged_reply(value, &firmware) ||
                   refuse(reason, "takes the reply's bytes in hex, and after a colon the vendor command from 1");
        case Takes::command_byte: {
            uint8_t command = 0;
            if (!probe_parse_command_byte(value, &command)) {
                return refuse(reason, "takes a command byte from 0 to 0xff");
            }
            firmware.invalid_commands.push_back(command);
            return true;
        }
        case Takes::offset: {
            unsigned offset = 0;
            if (!parse_count(value, &offset)) return refuse(reason, "takes an offset into target memory");
            firmware.stuck_at.push_back(offset);
            return true;
        }
        case Takes::text:
            faults->interface_string = value;
            return true;
        case Takes::stall: {
            unsigned answered = 0;
            if (!parse_count(value, &answered)) return refuse(reason, "takes a number of vendor commands");
            faults->stall_after = answered;
            return true;
        }
        case Takes::driver_name:
            // usbfs is the driver of a claim through usbfs: held.
            if (value.empty() || value.size() > MAX_DRIVER_NAME || value == "usbfs") {
                return refuse(reason, "takes a driver name of 1 to " + std::to_string(MAX_DRIVER_NAME) +
                                          " characters other than usbfs");
            }
            faults->kernel_driver = value;
            return true;
    }
    return refuse(reason, "is no fault");
}

void probe_take_faults(ProbeModel& probe, const FaultOptions& faults) {
    probe.faults = faults.firmware;
    if (faults.stale_reply) probe_queue_stale_reply(probe);
}
