#include "sim/win/engine_config.h"

#include <cstdlib>
#include <sstream>

namespace {

bool parse_number(const std::string& word, unsigned long* value) {
    if (word.empty()) return false;
    char* end = nullptr;
    *value = std::strtoul(word.c_str(), &end, 0);
    return *end == '\0';
}

// "MS" or "MS:N": the delay of every reply, or of the Nth vendor command's.
bool parse_delay(const std::string& word, ProbeFaults* faults) {
    const size_t colon = word.find(':');
    unsigned long ms = 0;
    unsigned long at = 0;
    if (!parse_number(word.substr(0, colon), &ms)) return false;
    if (colon != std::string::npos && (!parse_number(word.substr(colon + 1), &at) || at == 0)) return false;
    faults->reply_delay_ms = static_cast<unsigned>(ms);
    faults->reply_delay_at = static_cast<unsigned>(at);
    return true;
}

bool parse_speed(const std::string& word, EngineBusSpeed* speed) {
    if (word == "low") *speed = EngineBusSpeed::low;
    else if (word == "full") *speed = EngineBusSpeed::full;
    else if (word == "high") *speed = EngineBusSpeed::high;
    else if (word == "super") *speed = EngineBusSpeed::super;
    else return false;
    return true;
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
    if (key == "fail_transfer") return count(&config->faults.fail_transfer);
    if (key == "short_reply_at") return count(&config->faults.short_reply_at);
    if (key == "unplug_after") return count(&config->faults.unplug_after);
    if (key == "no_reply_at") return count(&config->faults.no_reply_at);
    if (key == "mute_after") {
        if (!count(&config->faults.mute_from)) return false;
        ++config->faults.mute_from;  // the first command left unanswered
        return true;
    }
    if (key == "reply_delay") return (words >> word) && parse_delay(word, &config->faults);
    if (key == "invalid_command") {
        uint8_t command = 0;
        if (!(words >> word) || !probe_parse_command_byte(word, &command)) return false;
        config->faults.invalid_commands.push_back(command);
        return true;
    }
    if (key == "log") return path(&config->log_path);
    if (key == "trace") return path(&config->trace_path);
    if (key == "memory") return path(&config->memory_path);
    if (key == "speed") return (words >> word) && parse_speed(word, &config->speed);
    if (key == "stale_reply") return config->stale_reply = true;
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

}  // namespace

bool parse_engine_config(const std::string& text, EngineConfig* config, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        if (!parse_line(key, words, config)) {
            *error = line;
            return false;
        }
    }
    return true;
}

std::string engine_serial(const EngineConfig& config, unsigned index) {
    if (index < config.serials.size()) return config.serials[index];
    return "DAPSIM" + std::to_string(index + 1);
}
