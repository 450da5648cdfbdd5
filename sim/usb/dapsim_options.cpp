// Parses dapsim's options; every option before "--", the command after it.
#include "sim/usb/dapsim_options.h"

#include <charconv>
#include <climits>

#include "sim/probe_model.h"

namespace {

constexpr unsigned MAX_PROBES = 126;  // the devices one USB bus can address, less the root hub
constexpr unsigned FOREIGN_DEVICES = 4;  // what --foreign adds beside the root hub
constexpr size_t MAX_DRIVER_NAME = 255;  // as long as usbfs reports a driver's name

bool parse_count(const std::string& text, unsigned* value) {
    const char* last = text.data() + text.size();
    const auto [end, failure] = std::from_chars(text.data(), last, *value);
    return failure == std::errc{} && end == last && !text.empty();
}

// MS, or MS:N with N a vendor command counted from 1.
bool parse_delay(const std::string& text, unsigned* milliseconds, unsigned* at) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        *at = 0;
        return parse_count(text, milliseconds);
    }
    return parse_count(text.substr(0, colon), milliseconds) && parse_count(text.substr(colon + 1), at) && *at != 0;
}

std::optional<UsbSpeed> parse_speed(const std::string& text) {
    if (text == "low") return UsbSpeed::low;
    if (text == "full") return UsbSpeed::full;
    if (text == "high") return UsbSpeed::high;
    return std::nullopt;
}

// The options that stand alone.
bool* switch_named(DapsimOptions& options, const std::string& name) {
    if (name == "--deny-access") return &options.deny_access;
    if (name == "--stale-reply") return &options.stale_reply;
    if (name == "--foreign") return &options.foreign;
    if (name == "--composite") return &options.composite;
    if (name == "--held") return &options.held;
    return nullptr;
}

bool takes_value(const std::string& name) {
    for (const char* known : {"--probes", "--speed", "--memory-in", "--memory-out", "--log", "--unplug-after",
                              "--mute-after", "--reply-delay", "--interface-string", "--stall-after", "--kernel-driver",
                              "--invalid-command"}) {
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
        if (!takes_value(option)) {
            *error = "unknown option " + option;
            return std::nullopt;
        }
        if (i + 1 >= arguments.size() || arguments[i + 1] == "--") {
            *error = option + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (option == "--probes") {
            if (!parse_count(value, &options.probes) || options.probes > MAX_PROBES) {
                *error = "--probes takes a number from 0 to " + std::to_string(MAX_PROBES);
                return std::nullopt;
            }
        } else if (option == "--speed") {
            const auto speed = parse_speed(value);
            if (!speed) {
                *error = "--speed takes low, full or high";
                return std::nullopt;
            }
            options.speed = *speed;
        } else if (option == "--memory-in") {
            options.memory_in = value;
        } else if (option == "--memory-out") {
            options.memory_out = value;
        } else if (option == "--log") {
            options.log = value;
        } else if (option == "--mute-after") {
            unsigned answered = 0;
            if (!parse_count(value, &answered) || answered == UINT_MAX) {
                *error = "--mute-after takes a number of vendor commands";
                return std::nullopt;
            }
            options.mute_from = answered + 1;
        } else if (option == "--reply-delay") {
            if (!parse_delay(value, &options.reply_delay_ms, &options.reply_delay_at)) {
                *error = "--reply-delay takes milliseconds, and after a colon the vendor command from 1";
                return std::nullopt;
            }
        } else if (option == "--kernel-driver") {
            // usbfs is the driver of a claim through usbfs: --held.
            if (value.empty() || value.size() > MAX_DRIVER_NAME || value == "usbfs") {
                *error = "--kernel-driver takes a driver name of 1 to " + std::to_string(MAX_DRIVER_NAME) +
                         " characters other than usbfs";
                return std::nullopt;
            }
            options.kernel_driver = value;
        } else if (option == "--interface-string") {
            options.interface_string = value;
        } else if (option == "--stall-after") {
            unsigned count = 0;
            if (!parse_count(value, &count)) {
                *error = "--stall-after takes a number of vendor commands";
                return std::nullopt;
            }
            options.stall_after = count;
        } else if (option == "--invalid-command") {
            uint8_t command = 0;
            if (!probe_parse_command_byte(value, &command)) {
                *error = "--invalid-command takes a command byte from 0 to 0xff";
                return std::nullopt;
            }
            options.invalid_commands.push_back(command);
        } else {  // --unplug-after
            if (!parse_count(value, &options.unplug_after)) {
                *error = "--unplug-after takes a number of vendor commands";
                return std::nullopt;
            }
        }
    }
    if (options.foreign && options.probes > MAX_PROBES - FOREIGN_DEVICES) {
        *error = "--probes takes a number from 0 to " + std::to_string(MAX_PROBES - FOREIGN_DEVICES) + " with --foreign";
        return std::nullopt;
    }
    if (options.held && !options.kernel_driver.empty()) {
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
