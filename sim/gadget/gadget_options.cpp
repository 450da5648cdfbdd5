/*
 * Turns the command line into GadgetOptions by way of a table that ties each word to the variable
 * its value goes to. take_argument does the parsing and checking; the first refusal ends the parse
 * and no options are returned. Layout and reads pass through plain numbers, converted to their
 * enumerations at the end.
 */
#include "sim/gadget/gadget_options.h"

#include "sim/harness_words.h"

namespace {

// The faults the gadget's probe plays.
constexpr std::string_view FAULTS[] = {"unplug-after", "mute-after",       "reply-delay",
                                       "stale-reply",  "interface-string", "invalid-command", "stuck-at"};
// dummy_hcd and FunctionFS run full and high speed.
constexpr std::string_view SPEEDS[] = {"full", "high"};
constexpr std::string_view LAYOUTS[] = {"probe", "composite", "hid", "vendor"};  // in UsbDeviceKind's order
constexpr std::string_view READS[] = {"transfers", "packets"};                   // in GadgetReads's order

}  // namespace

std::optional<GadgetOptions> parse_gadget_options(const std::vector<std::string>& arguments, std::string* error) {
    GadgetOptions options;
    // These start from the defaults, so a word that is not given converts back to its default
    // below.
    auto layout = static_cast<unsigned>(options.layout);
    auto reads = static_cast<unsigned>(options.reads);
    const HarnessWord own[] = {
        {.name = "name", .text = &options.name},
        {.name = "udc", .text = &options.udc},
        {.name = "layout", .number = &layout, .choices = LAYOUTS},
        {.name = "speed", .speed = &options.speed, .choices = SPEEDS},
        {.name = "reads", .number = &reads, .choices = READS},
        {.name = "memory-size", .number = &options.memory_size, .most = PROBE_MEMORY_DEFAULT_SIZE},
        {.name = "ready", .text = &options.ready_file},
        {.name = "log", .text = &options.log_file},
        {.name = "memory-out", .text = &options.memory_file},
        {.name = "serial", .given = &options.serial},
    };
    const HarnessWords words = {own, FAULTS, &options.faults};
    // take_argument moves i itself: "--speed full" at 0 leaves it at 2.
    for (size_t i = 0; i < arguments.size();) {
        if (!take_argument(words, arguments, &i, error)) return std::nullopt;
    }
    // "hid" was stored as index 2, so the order of LAYOUTS decides which kind this becomes.
    options.layout = static_cast<UsbDeviceKind>(layout);
    options.reads = static_cast<GadgetReads>(reads);
    return options;
}
