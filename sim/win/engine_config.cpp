/*
 * Reads the settings text line by line into an EngineConfig: each line is cut at '#', split into a
 * word and its value, and matched against a table of words, except for serials and fail, which
 * take several words and are parsed here. The first line refused ends the parse, and what earlier
 * lines set stays in the config, so a caller has to discard it on failure.
 */
#include "sim/win/engine_config.h"

#include <cstdint>
#include <sstream>
#include <string_view>

#include "sim/harness_words.h"

namespace {

// The faults the engine's probes play: all of the firmware's.
constexpr std::string_view FAULTS[] = {"stale-reply",      "fail-transfer",  "short-reply-at", "long-reply-at",
                                       "garbage-reply-at", "empty-reply-at", "no-reply-at",    "forged-reply",
                                       "unplug-after",     "mute-after",     "reply-delay",    "invalid-command",
                                       "stuck-at"};
constexpr std::string_view SPEEDS[] = {"low", "full", "high", "super"};  // WinUSB's bus runs them all

// The settings that take several words.
bool parse_several(const std::string& key, const std::string& value, EngineConfig* config) {
    std::istringstream words(value);
    std::string word;
    if (key == "serials") {
        // A later serials line replaces the earlier list, while fail lines add up.
        config->serials.clear();
        while (words >> word) config->serials.push_back(word);
        return !config->serials.empty();
    }
    std::string call;  // fail CALL[N] CODE
    unsigned long code = 0;
    if (!(words >> call >> word) || !parse_c_number(word, &code) || code > UINT32_MAX) return false;
    // Length of the name without its trailing digits: WinUsb_SetPipePolicy2 gives 20 of 21
    // characters, so nth becomes 2. Without a number the two lengths match, and the failure holds
    // from call 1 onwards. For digits alone, npos + 1 wraps to 0 and the name is empty.
    const size_t digits = call.find_last_not_of("0123456789") + 1;
    CallFailure failure{0, 1, static_cast<uint32_t>(code), digits == call.size()};
    if (!failure.every_later && (!parse_count(call.substr(digits), &failure.nth) || failure.nth == 0)) return false;
    if (!call_function_named(call.substr(0, digits), &failure.function)) return false;
    config->failures.push_back(failure);
    // A word left over after the code refuses the line.
    return !(words >> word);
}

}  // namespace

bool parse_engine_config(const std::string& text, EngineConfig* config, std::string* error) {
    const HarnessWord own[] = {
        {.name = "probes", .number = &config->probes},
        {.name = "composite", .flag = &config->composite},
        {.name = "deny", .number = &config->deny},
        {.name = "speed", .speed = &config->speed, .choices = SPEEDS},
        {.name = "log", .text = &config->log_path},
        {.name = "trace", .text = &config->trace_path},
        {.name = "memory-out", .text = &config->memory_path},
    };
    const HarnessWords words = {own, FAULTS, &config->faults};
    std::istringstream lines(text);
    std::string line;
    std::string key;
    std::string value;
    while (std::getline(lines, line)) {
        // Without a '#', find returns npos and substr keeps the whole line.
        split_setting(line.substr(0, line.find('#')), &key, &value);
        const bool several = key == "serials" || key == "fail";
        if (several && !parse_several(key, value, config)) {
            *error = value.empty() ? key : key + " " + value;
            return false;
        }
        if (!several && !key.empty() && !take_setting(words, key, value, error)) return false;
    }
    return true;
}

std::string engine_serial(const EngineConfig& config, unsigned index) {
    // Probes beyond the list get a name by position: with one serial listed, index 1 is DAPSIM2.
    if (index < config.serials.size()) return config.serials[index];
    return "DAPSIM" + std::to_string(index + 1);
}
