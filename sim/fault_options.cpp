/*
 * Turns fault words and their values into a FaultOptions and hands the firmware's share to a
 * probe. One table ties each word to the field it sets; fault_word reads it to classify a word,
 * and parse_fault to store a value. Three words whose values need parsing of their own are in the
 * table by name only, and parse_fault handles them before it looks there. A refused value yields a
 * phrase that reads on from the word, so the harness can print the two together. Once parsing is
 * done, probe_play_faults applies the result.
 */
#include "sim/fault_options.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "sim/harness_words.h"

namespace {

constexpr size_t MAX_DRIVER_NAME = 255;  // as long as usbfs reports a driver's name
constexpr std::string_view COMMAND_AT = "takes a vendor command counted from 1";
constexpr std::string_view AFTER = "takes a number of vendor commands";

// Every fault word and where its value goes. reply-delay, forged-reply and
// kernel-driver take more than one thing: parse_fault reads them itself.
std::vector<HarnessWord> fault_words(FaultOptions& faults) {
    // The entries hold pointers into faults, so the table must not outlive it and is built anew
    // for each use. With plus 1, "unplug-after 3" is stored as 4 and "unplug-after 0" as 1; the
    // limit of UINT_MAX - 1 keeps the sum from wrapping to 0, which means never. stall-after needs
    // no such shift, because its optional already tells 0 from unset.
    ProbeFaults& firmware = faults.firmware;
    return {
        {.name = "fail-transfer", .number = &firmware.fail_transfer, .least = 1,
         .takes = "takes a bulk transfer counted from 1"},
        {.name = "short-reply-at", .number = &firmware.short_reply_at, .least = 1, .takes = COMMAND_AT},
        {.name = "long-reply-at", .number = &firmware.long_reply_at, .least = 1, .takes = COMMAND_AT},
        {.name = "garbage-reply-at", .number = &firmware.garbage_reply_at, .least = 1, .takes = COMMAND_AT},
        {.name = "empty-reply-at", .number = &firmware.empty_reply_at, .least = 1, .takes = COMMAND_AT},
        {.name = "no-reply-at", .number = &firmware.no_reply_at, .least = 1, .takes = COMMAND_AT},
        {.name = "forged-reply"},
        // Stored as the first command struck, so that 0 stays "never".
        {.name = "unplug-after", .number = &firmware.unplug_from, .most = UINT_MAX - 1, .plus = 1, .takes = AFTER},
        {.name = "mute-after", .number = &firmware.mute_from, .most = UINT_MAX - 1, .plus = 1, .takes = AFTER},
        {.name = "reply-delay"},
        {.name = "invalid-command", .bytes = &firmware.invalid_commands, .takes = "takes a command byte from 0 to 0xff"},
        {.name = "stuck-at", .numbers = &firmware.stuck_at, .takes = "takes an offset into target memory"},
        {.name = "stale-reply", .flag = &faults.stale_reply},
        {.name = "interface-string", .given = &faults.interface_string},
        {.name = "stall-after", .given_number = &faults.stall_after, .takes = AFTER},
        {.name = "held", .flag = &faults.held},
        {.name = "kernel-driver"},
    };
}

// Ordinals count from 1, which leaves 0 free in the fault fields to mean that no command was
// named.
bool parse_ordinal(std::string_view text, unsigned* value) {
    return parse_count(text, value) && *value != 0;
}

// MS, or MS:N with N a vendor command counted from 1.
bool parse_delay(std::string_view text, ProbeFaults* faults) {
    // "2000:3" gives a delay of 2000 ms at command 3. Without a colon, at stays 0 and substr(0,
    // npos) below takes the whole text. The ordinal is parsed into a local first, so a bad one
    // leaves both fields as they were.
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
    // A colon at the very start would mean a reply with no bytes.
    if (colon == std::string_view::npos || colon == 0) return false;
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at < colon; at += 2) {
        uint8_t byte = 0;
        const char* first = text.data() + at;
        // Both characters must be hex digits. "0A1B:2" gives 0A and 1B for command 2. With an odd
        // count, as in "ABC:1", the last pair is "C:", where parsing stops after one character and
        // the text is refused; the colon also keeps that pair inside the text.
        const auto [end, failure] = std::from_chars(first, first + 2, byte, 16);
        if (failure != std::errc{} || end != first + 2) return false;
        bytes.push_back(byte);
    }
    if (!parse_ordinal(text.substr(colon + 1), &faults->forged_reply_at)) return false;
    // The bytes are stored last, so a refused value does not replace a reply set earlier.
    faults->forged_reply = std::move(bytes);
    return true;
}

}  // namespace

FaultWord fault_word(std::string_view name) {
    // The table needs fields to point at, but nothing is written through it here. It must be
    // declared before words so that it outlives the pointers.
    FaultOptions unused;
    const std::vector<HarnessWord> words = fault_words(unused);
    const HarnessWord* word = find_word(words, name);
    if (word == nullptr) return FaultWord::unknown;
    // Words that parse_fault reads itself have no flag pointer in the table, so they come out as
    // valued, which is right for all three.
    return word->flag != nullptr ? FaultWord::flag : FaultWord::valued;
}

bool fault_among(std::string_view name, std::span<const std::string_view> played) {
    return std::find(played.begin(), played.end(), name) != played.end();
}

bool parse_fault(std::string_view name, const std::string& value, FaultOptions* faults, std::string* reason) {
    ProbeFaults& firmware = faults->firmware;
    // These words must be caught before the table lookup, since their entries name no place to
    // store a value.
    if (name == "reply-delay") {
        return parse_delay(value, &firmware) ||
               refuse(reason, "takes milliseconds, and after a colon the vendor command from 1");
    }
    if (name == "forged-reply") {
        return parse_forged_reply(value, &firmware) ||
               refuse(reason, "takes the reply's bytes in hex, and after a colon the vendor command from 1");
    }
    if (name == "kernel-driver") {
        // usbfs is the driver of a claim through usbfs: held.
        if (value.empty() || value.size() > MAX_DRIVER_NAME || value == "usbfs") {
            // An empty name is refused because an empty kernel_driver already means that no driver
            // is bound.
            return refuse(reason, "takes a driver name of 1 to " + std::to_string(MAX_DRIVER_NAME) +
                                      " characters other than usbfs");
        }
        faults->kernel_driver = value;
        return true;
    }
    // Built on the caller's options this time, so set_word stores straight into them.
    const std::vector<HarnessWord> words = fault_words(*faults);
    const HarnessWord* word = find_word(words, name);
    return word != nullptr ? set_word(*word, value, reason) : refuse(reason, "is no fault");
}

void probe_play_faults(ProbeModel& probe, const FaultOptions& faults) {
    // The firmware's faults are assigned as a whole, replacing those the probe had. The interface
    // string, stall, held and kernel driver settings are not applied here.
    probe.faults = faults.firmware;
    if (faults.stale_reply) probe_queue_stale_reply(probe);
}
