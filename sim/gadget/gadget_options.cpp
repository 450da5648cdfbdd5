#include "sim/gadget/gadget_options.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

// The faults the gadget's probe plays.
constexpr std::string_view FAULTS[] = {"unplug-after", "mute-after",       "reply-delay",
                                       "stale-reply",  "interface-string", "invalid-command", "stuck-at"};
// The gadget's own options, each with a value.
constexpr std::string_view OWN[] = {"--name",        "--udc",   "--layout", "--speed",     "--reads",
                                    "--memory-size", "--ready", "--log",    "--memory-out", "--serial"};

bool parse_size(const std::string& text, size_t* value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;  // strtoul would take a sign or blanks
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || parsed > PROBE_MEMORY_DEFAULT_SIZE) return false;
    *value = parsed;
    return true;
}

bool parse_layout(const std::string& text, UsbDeviceKind* layout) {
    if (text == "probe") *layout = UsbDeviceKind::probe;
    else if (text == "composite") *layout = UsbDeviceKind::composite_probe;
    else if (text == "hid") *layout = UsbDeviceKind::hid_probe;
    else if (text == "vendor") *layout = UsbDeviceKind::vendor_device;
    else return false;
    return true;
}

// dummy_hcd and FunctionFS run full and high speed.
bool parse_speed(const std::string& text, UsbSpeed* speed) {
    return parse_usb_speed(text, speed) && (*speed == UsbSpeed::full || *speed == UsbSpeed::high);
}

bool parse_reads(const std::string& text, GadgetReads* reads) {
    if (text == "transfers") *reads = GadgetReads::transfers;
    else if (text == "packets") *reads = GadgetReads::packets;
    else return false;
    return true;
}

bool refuse(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

bool parse_own(const std::string& option, const std::string& value, GadgetOptions* options, std::string* error) {
    if (option == "--layout") {
        return parse_layout(value, &options->layout) || refuse(error, "--layout takes probe, composite, hid or vendor");
    }
    if (option == "--speed") return parse_speed(value, &options->speed) || refuse(error, "--speed takes full or high");
    if (option == "--reads") {
        return parse_reads(value, &options->reads) || refuse(error, "--reads takes transfers or packets");
    }
    if (option == "--memory-size") {
        const std::string most = std::to_string(PROBE_MEMORY_DEFAULT_SIZE);
        return parse_size(value, &options->memory_size) ||
               refuse(error, "--memory-size takes a number of bytes up to " + most);
    }
    if (option == "--name") options->name = value;
    if (option == "--udc") options->udc = value;
    if (option == "--ready") options->ready_file = value;
    if (option == "--log") options->log_file = value;
    if (option == "--memory-out") options->memory_file = value;
    if (option == "--serial") options->serial = value;
    return true;
}

}  // namespace

std::optional<GadgetOptions> parse_gadget_options(const std::vector<std::string>& arguments, std::string* error) {
    GadgetOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const std::string_view name = option.rfind("--", 0) == 0 ? std::string_view(option).substr(2) : "";
        const bool fault = fault_among(name, FAULTS);
        if (!fault && std::find(std::begin(OWN), std::end(OWN), option) == std::end(OWN)) {
            *error = "unknown option " + option;
            return std::nullopt;
        }
        std::string value;
        if (!fault || fault_word(name) == FaultWord::valued) {
            if (i + 1 == arguments.size()) {
                *error = option + " needs a value";
                return std::nullopt;
            }
            value = arguments[++i];
        }
        if (!fault) {
            if (!parse_own(option, value, &options, error)) return std::nullopt;
            continue;
        }
        std::string reason;
        if (!parse_fault(name, value, &options.faults, &reason)) {
            *error = option + " " + reason;
            return std::nullopt;
        }
    }
    return options;
}
