#include "sim/win/engine_config.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "sim/fault_options.h"

namespace {

// The faults the engine's probes play: all of the firmware's.
constexpr std::string_view FAULTS[] = {"stale-reply",      "fail-transfer",  "short-reply-at", "long-reply-at",
                                       "garbage-reply-at", "empty-reply-at", "no-reply-at",    "forged-reply",
                                       "unplug-after",     "mute-after",     "reply-delay",    "invalid-command",
                                       "stuck-at"};

bool parse_number(const std::string& word, unsigned long* value) {
    if (word.empty()) return false;
    char* end = nullptr;
    *value = std::strtoul(word.c_str(), &end, 0);
    return *end == '\0';
}

// "bulk:0x81", or a bare address for a bulk endpoint.
bool parse_endpoint(const std::string& word, EngineEndpoint* endpoint) {
    static const std::pair<const char*, int> types[] = {
        {"control:", 0}, {"iso:", 1}, {"bulk:", 2}, {"interrupt:", 3}};
    std::string address = word;
    endpoint->type = 2;
    for (const auto& [prefix, type] : types) {
        const std::string p = prefix;
        if (word.compare(0, p.size(), p) == 0) {
            endpoint->type = type;
            address = word.substr(p.size());
        }
    }
    unsigned long value = 0;
    if (!parse_number(address, &value) || value > 255) return false;
    endpoint->address = static_cast<unsigned char>(value);
    return true;
}

bool parse_line(const std::string& key, std::istringstream& words, EngineConfig* config) {
    std::string word;
    unsigned long value = 0;
    auto count = [&](unsigned* out) {
        if (!(words >> word) || !parse_number(word, &value)) return false;
        *out = static_cast<unsigned>(value);
        return true;
    };
    auto path = [&](std::string* out) {
        std::getline(words >> std::ws, *out);
        return !out->empty();
    };

    if (key == "probes") return count(&config->probes);
    if (key == "deny") return count(&config->deny);
    if (key == "log") return path(&config->log_path);
    if (key == "trace") return path(&config->trace_path);
    if (key == "memory-out") return path(&config->memory_path);
    if (key == "speed") return (words >> word) && parse_usb_speed(word, &config->speed);
    if (key == "composite") return config->composite = true;
    if (key == "serials") {
        config->serials.clear();
        while (words >> word) config->serials.push_back(word);
        return !config->serials.empty();
    }
    if (key == "pipes") {
        config->endpoints.clear();
        while (words >> word) {
            EngineEndpoint endpoint;
            if (!parse_endpoint(word, &endpoint)) return false;
            config->endpoints.push_back(endpoint);
        }
        return true;
    }
    if (key == "fail") {
        std::string call;
        if (!(words >> call >> word) || !parse_number(word, &value)) return false;
        config->failures[call] = value;
        return true;
    }
    return false;
}

// A fault's line: the word, then the rest of the line as its value (none
// for a flag).
bool parse_fault_line(const std::string& key, std::istringstream& words, FaultOptions* faults, std::string* reason) {
    std::string value;
    std::getline(words >> std::ws, value);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    return parse_fault(key, value, faults, reason);
}

}  // namespace

bool parse_engine_config(const std::string& text, EngineConfig* config, std::string* error) {
    FaultOptions faults;
    faults.firmware = config->faults;
    faults.stale_reply = config->stale_reply;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        std::string reason;
        if (fault_among(key, FAULTS) ? !parse_fault_line(key, words, &faults, &reason)
                                     : !parse_line(key, words, config)) {
            *error = reason.empty() ? line : line + ": " + key + " " + reason;
            return false;
        }
    }
    config->faults = faults.firmware;
    config->stale_reply = faults.stale_reply;
    return true;
}

std::string engine_serial(const EngineConfig& config, unsigned index) {
    if (index < config.serials.size()) return config.serials[index];
    return "DAPSIM" + std::to_string(index + 1);
}
