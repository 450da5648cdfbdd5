#include "sim/gadget/gadget_options.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* USAGE =
    "usage: dapgadget [--name NAME] [--udc UDC] [--layout probe|composite|hid|vendor]\n"
    "                 [--speed full|high] [--reads transfers|packets] [--unplug-at N]\n"
    "                 [--stale-reply] [--memory-size BYTES] [--ready FILE] [--log FILE]\n"
    "                 [--memory-out FILE] [--mute-after K] [--reply-delay MS[:N]]\n"
    "                 [--interface-string TEXT] [--invalid-command CMD]...\n";

bool parse_number(const std::string& text, unsigned long limit, unsigned long* value) {
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && *value <= limit;
}

bool parse_count(const std::string& text, unsigned* value) {
    unsigned long parsed = 0;
    if (!parse_number(text, 1000000u, &parsed)) return false;
    *value = static_cast<unsigned>(parsed);
    return true;
}

bool parse_size(const std::string& text, size_t* value) {
    unsigned long parsed = 0;
    if (!parse_number(text, PROBE_MEMORY_DEFAULT_SIZE, &parsed)) return false;
    *value = parsed;
    return true;
}

// K answered commands: the (K+1)th is the first left unanswered.
bool parse_mute_after(const std::string& text, ProbeFaults* faults) {
    if (!parse_count(text, &faults->mute_from)) return false;
    ++faults->mute_from;
    return true;
}

// "MS" or "MS:N" (N from 1).
bool parse_delay(const std::string& text, ProbeFaults* faults) {
    const size_t colon = text.find(':');
    unsigned long at = 0;
    if (!parse_count(text.substr(0, colon), &faults->reply_delay_ms)) return false;
    if (colon != std::string::npos && (!parse_number(text.substr(colon + 1), 1000000u, &at) || at == 0)) {
        return false;
    }
    faults->reply_delay_at = static_cast<unsigned>(at);
    return true;
}

// A command byte the firmware lacks; the option may come again.
bool parse_invalid_command(const std::string& text, ProbeFaults* faults) {
    uint8_t command = 0;
    if (!probe_parse_command_byte(text, &command)) return false;
    faults->invalid_commands.push_back(command);
    return true;
}

bool parse_layout(const std::string& text, GadgetLayout* layout) {
    if (text == "probe") *layout = GadgetLayout::probe;
    else if (text == "composite") *layout = GadgetLayout::composite;
    else if (text == "hid") *layout = GadgetLayout::hid;
    else if (text == "vendor") *layout = GadgetLayout::vendor;
    else return false;
    return true;
}

}  // namespace

std::optional<GadgetOptions> parse_gadget_options(const std::vector<std::string>& arguments) {
    GadgetOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        if (flag == "--stale-reply") {
            options.stale_reply = true;
            continue;
        }
        if (i + 1 == arguments.size()) {
            std::fprintf(stderr, "dapgadget: %s needs a value\n%s", flag.c_str(), USAGE);
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        bool good = true;
        if (flag == "--name") options.name = value;
        else if (flag == "--udc") options.udc = value;
        else if (flag == "--layout") good = parse_layout(value, &options.layout);
        else if (flag == "--speed" && value == "full") options.speed = GadgetSpeed::full;
        else if (flag == "--speed" && value == "high") options.speed = GadgetSpeed::high;
        else if (flag == "--reads" && value == "transfers") options.reads = GadgetReads::transfers;
        else if (flag == "--reads" && value == "packets") options.reads = GadgetReads::packets;
        else if (flag == "--unplug-at") good = parse_count(value, &options.unplug_at);
        else if (flag == "--mute-after") good = parse_mute_after(value, &options.faults);
        else if (flag == "--reply-delay") good = parse_delay(value, &options.faults);
        else if (flag == "--memory-size") good = parse_size(value, &options.memory_size);
        else if (flag == "--ready") options.ready_file = value;
        else if (flag == "--log") options.log_file = value;
        else if (flag == "--memory-out") options.memory_file = value;
        else if (flag == "--interface-string") options.interface_string = value;
        else if (flag == "--invalid-command") good = parse_invalid_command(value, &options.faults);
        else good = false;
        if (!good) {
            std::fprintf(stderr, "dapgadget: bad option %s %s\n%s", flag.c_str(), value.c_str(), USAGE);
            return std::nullopt;
        }
    }
    return options;
}
