// Parses dapsim's options; every option before "--", the command after it.
#include "sim/usb/dapsim_options.h"

#include <charconv>
#include <string_view>

namespace {

constexpr unsigned MAX_PROBES = 126;  // the devices one USB bus can address, less the root hub
constexpr unsigned FOREIGN_DEVICES = 4;  // what --foreign adds beside the root hub

// The faults dapsim's probes play.
constexpr std::string_view FAULTS[] = {"unplug-after", "mute-after", "reply-delay", "stale-reply", "interface-string",
                                       "stall-after",  "held",       "kernel-driver", "invalid-command", "stuck-at"};

bool parse_count(const std::string& text, unsigned* value) {
    const char* last = text.data() + text.size();
    const auto [end, failure] = std::from_chars(text.data(), last, *value);
    return failure == std::errc{} && end == last && !text.empty();
}

// dapsim's own options that stand alone.
bool* switch_named(DapsimOptions& options, const std::string& name) {
    if (name == "--deny-access") return &options.deny_access;
    if (name == "--foreign") return &options.foreign;
    if (name == "--composite") return &options.composite;
    return nullptr;
}

bool takes_value(const std::string& name) {
    for (const char* known : {"--probes", "--speed", "--memory-in", "--memory-out", "--log", "--serial"}) {
        if (name == known) return true;
    }
    return false;
}

}  // namespace

std::optional<DapsimOptions> parse_dapsim_options(const std::vector<std::string>& arguments, std::string* error) {
    DapsimOptions options;
    size_t i = 0;
    for (; i < arguments.size() && arguments[i] != "--"; ++i) {
        const std::string& option = arguments[i];
        if (option == "--help") {
            options.help = true;
            return options;
        }
        if (bool* flag = switch_named(options, option)) {
            *flag = true;
            continue;
        }
        if (option.rfind("--", 0) != 0) {
            *error = "unknown argument " + option;
            return std::nullopt;
        }
        const std::string_view name = std::string_view(option).substr(2);
        const bool fault = fault_among(name, FAULTS);
        if (fault && fault_word(name) == FaultWord::flag) {
            parse_fault(name, "", &options.faults, error);  // a flag is never refused
            continue;
        }
        if (!fault && !takes_value(option)) {
            *error = "unknown option " + option;
            return std::nullopt;
        }
        if (i + 1 >= arguments.size() || arguments[i + 1] == "--") {
            *error = option + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (fault) {
            std::string reason;
            if (!parse_fault(name, value, &options.faults, &reason)) {
                *error = option + " " + reason;
                return std::nullopt;
            }
        } else if (option == "--probes") {
            if (!parse_count(value, &options.probes) || options.probes > MAX_PROBES) {
                *error = "--probes takes a number from 0 to " + std::to_string(MAX_PROBES);
                return std::nullopt;
            }
        } else if (option == "--speed") {
            // No SuperSpeed descriptors here: a USB 2.0 bus.
            if (!parse_usb_speed(value, &options.speed) || options.speed == UsbSpeed::super) {
                *error = "--speed takes low, full or high";
                return std::nullopt;
            }
        } else if (option == "--memory-in") {
            options.memory_in = value;
        } else if (option == "--memory-out") {
            options.memory_out = value;
        } else if (option == "--serial") {
            options.serials.push_back(value);
        } else {  // --log
            options.log = value;
        }
    }
    if (options.foreign && options.probes > MAX_PROBES - FOREIGN_DEVICES) {
        *error = "--probes takes a number from 0 to " + std::to_string(MAX_PROBES - FOREIGN_DEVICES) + " with --foreign";
        return std::nullopt;
    }
    if (options.faults.held && !options.faults.kernel_driver.empty()) {
        *error = "--held and --kernel-driver exclude each other: an interface has one driver";
        return std::nullopt;
    }
    if (i + 1 >= arguments.size()) {
        *error = "no command given after --";
        return std::nullopt;
    }
    options.command.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
    return options;
}
