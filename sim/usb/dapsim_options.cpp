// Parses dapsim's options; every option before "--", the command after it.
#include "sim/usb/dapsim_options.h"

#include "sim/harness_words.h"

namespace {

constexpr unsigned MAX_PROBES = 126;  // the devices one USB bus can address, less the root hub
constexpr unsigned FOREIGN_DEVICES = 4;  // what --foreign adds beside the root hub
// No SuperSpeed descriptors here: a USB 2.0 bus.
constexpr std::string_view SPEEDS[] = {"low", "full", "high"};

// The faults dapsim's probes play.
constexpr std::string_view FAULTS[] = {"unplug-after", "mute-after", "reply-delay", "stale-reply", "interface-string",
                                       "stall-after",  "held",       "kernel-driver", "invalid-command", "stuck-at"};

}  // namespace

std::optional<DapsimOptions> parse_dapsim_options(const std::vector<std::string>& arguments, std::string* error) {
    DapsimOptions options;
    // The entries point into the local options, so each word read is stored there directly and the
    // checks below see the values already filled in.
    const HarnessWord own[] = {
        {.name = "help", .flag = &options.help},
        {.name = "probes", .number = &options.probes, .most = MAX_PROBES},
        {.name = "speed", .speed = &options.speed, .choices = SPEEDS},
        {.name = "deny-access", .flag = &options.deny_access},
        {.name = "memory-in", .text = &options.memory_in},
        {.name = "memory-out", .text = &options.memory_out},
        {.name = "log", .text = &options.log},
        {.name = "foreign", .flag = &options.foreign},
        {.name = "composite", .flag = &options.composite},
        {.name = "serial", .texts = &options.serials},
    };
    const HarnessWords words = {own, FAULTS, &options.faults};
    size_t i = 0;
    // The loop has no increment of its own: take_argument must move i past what it read. Once
    // --help is read the loop ends, but a bad word ahead of it still fails.
    while (i < arguments.size() && arguments[i] != "--" && !options.help) {
        if (!take_argument(words, arguments, &i, error)) return std::nullopt;
    }
    if (options.help) return options;  // whatever follows
    // Checked after the loop, so --foreign may come before or after --probes. With it 122 probes
    // pass and 123 are refused; without it the table's limit of 126 holds.
    if (options.foreign && options.probes > MAX_PROBES - FOREIGN_DEVICES) {
        *error = "--probes takes a number from 0 to " + std::to_string(MAX_PROBES - FOREIGN_DEVICES) + " with --foreign";
        return std::nullopt;
    }
    if (options.faults.held && !options.faults.kernel_driver.empty()) {
        *error = "--held and --kernel-driver exclude each other: an interface has one driver";
        return std::nullopt;
    }
    // Catches both a missing "--" (i equals the size) and a "--" that is the last word (i + 1
    // equals the size).
    if (i + 1 >= arguments.size()) {
        *error = "no command given after --";
        return std::nullopt;
    }
    // Only the first "--" is dropped: from --probes 2 -- ls -- a, i is 2 and the command is ls --
    // a.
    options.command.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
    return options;
}
