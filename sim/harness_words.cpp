/*
 * Finds a word in the harness's own table or among the fault words it plays, checks its value and
 * puts it in place. Command-line arguments and settings lines take the same path: word_kind tells
 * whether a value is needed, then set_harness_word hands it to set_word or parse_fault. A refusal
 * comes back as false with the reason as text, to which take_argument or take_setting adds the
 * word or line concerned.
 */
#include "sim/harness_words.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sstream>

namespace {

// What a word is to the harness: unknown, a flag, or one that takes a value.
FaultWord word_kind(const HarnessWords& words, std::string_view name) {
    // The harness's own word wins over a fault word of the same name.
    if (const HarnessWord* word = find_word(words.own, name)) return word->flag ? FaultWord::flag : FaultWord::valued;
    // A fault word outside the played list counts as unknown to this harness.
    return fault_among(name, words.played) ? fault_word(name) : FaultWord::unknown;
}

// The index of text among names; otherwise "takes A, B or C".
bool parse_choice(std::string_view text, std::span<const std::string_view> names, unsigned* index,
                  std::string* reason) {
    // On a refusal the index is names.size(), so it may be used only after true.
    const auto found = std::find(names.begin(), names.end(), text);
    *index = static_cast<unsigned>(found - names.begin());
    if (found != names.end()) return true;
    *reason = "takes";
    for (size_t i = 0; i < names.size(); ++i) {
        *reason += (i == 0 ? " " : i + 1 < names.size() ? ", " : " or ") + std::string(names[i]);
    }
    return false;
}

// Puts the value of a word the harness takes (empty for a flag) in place.
bool set_harness_word(const HarnessWords& words, std::string_view name, const std::string& value,
                      std::string* reason) {
    // The played list is not checked here, so callers must first have refused unknown words with
    // word_kind.
    const HarnessWord* word = find_word(words.own, name);
    return word != nullptr ? set_word(*word, value, reason) : parse_fault(name, value, words.faults, reason);
}

}  // namespace

bool refuse(std::string* reason, std::string text) {
    *reason = std::move(text);
    return false;
}

const HarnessWord* find_word(std::span<const HarnessWord> words, std::string_view name) {
    for (const HarnessWord& word : words) {
        if (word.name == name) return &word;
    }
    return nullptr;
}

// The checks come before the first store, so a refused value changes none of the word's places.
bool set_word(const HarnessWord& word, const std::string& value, std::string* reason) {
    if (word.flag != nullptr && !value.empty()) return refuse(reason, "takes no value");
    const std::string takes = !word.takes.empty() ? std::string(word.takes)
                                                  : "takes a number from " + std::to_string(word.least) + " to " +
                                                        std::to_string(word.most);
    unsigned number = 0;
    if (!word.choices.empty() && !parse_choice(value, word.choices, &number, reason)) return false;
    const bool counted = word.choices.empty() && (word.number || word.given_number || word.numbers);
    if (counted && (!parse_count(value, &number) || number < word.least || number > word.most)) {
        return refuse(reason, takes);
    }
    uint8_t byte = 0;
    if (word.bytes != nullptr && !parse_command_byte(value, &byte)) return refuse(reason, takes);
    // Added after the range check, so the limits hold for the number as typed: with most 3 and
    // plus 1, "3" is stored as 4.
    number += word.plus;
    if (word.flag != nullptr) *word.flag = true;
    if (word.number != nullptr) *word.number = number;
    if (word.given_number != nullptr) *word.given_number = number;
    if (word.numbers != nullptr) word.numbers->push_back(number);
    if (word.bytes != nullptr) word.bytes->push_back(byte);
    if (word.speed != nullptr) parse_usb_speed(value, word.speed);
    if (word.text != nullptr) *word.text = value;
    if (word.given != nullptr) *word.given = value;
    if (word.texts != nullptr) word.texts->push_back(value);
    return true;
}

// from_chars takes no sign or leading blank here and fails on a number too big for unsigned. "12x"
// is refused too, but only after 12 has been put in *value.
bool parse_count(std::string_view text, unsigned* value) {
    const char* last = text.data() + text.size();
    const auto [end, failure] = std::from_chars(text.data(), last, *value);
    return !text.empty() && failure == std::errc{} && end == last;
}

bool parse_c_number(const std::string& text, unsigned long* value) {
    // strtoul alone would also take a sign or leading blanks.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // Base 0 reads the C prefixes: 0x95 is 149, and 010 is octal, 8.
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, 0);
    return *end == '\0';
}

bool parse_command_byte(const std::string& text, uint8_t* command) {
    unsigned long value = 0;
    // The limit is checked before narrowing, or 256 would become command 0.
    if (!parse_c_number(text, &value) || value > 0xFF) return false;
    *command = static_cast<uint8_t>(value);
    return true;
}

bool take_argument(const HarnessWords& words, const std::vector<std::string>& arguments, size_t* at,
                   std::string* error) {
    const std::string& argument = arguments[(*at)++];
    const bool dashed = argument.rfind("--", 0) == 0;
    const std::string_view name = std::string_view(argument).substr(dashed ? 2 : 0);
    const FaultWord kind = dashed ? word_kind(words, name) : FaultWord::unknown;
    if (kind == FaultWord::unknown) return refuse(error, (dashed ? "unknown option " : "unknown argument ") + argument);
    std::string value;
    if (kind == FaultWord::valued) {
        // A following argument is refused as a value only when it is a bare "--"; in "--name
        // --udc", "--udc" becomes the name.
        if (*at == arguments.size() || arguments[*at] == "--") return refuse(error, argument + " needs a value");
        value = arguments[(*at)++];
    }
    std::string reason;
    return set_harness_word(words, name, value, &reason) || refuse(error, argument + " " + reason);
}

void split_setting(const std::string& line, std::string* name, std::string* value) {
    std::istringstream words(line);
    // Extraction that finds no text leaves a string as it was, so these clears give the empty name
    // of a blank line and the empty value of a lone word.
    name->clear();
    value->clear();
    words >> *name;
    std::getline(words >> std::ws, *value);
    // Blanks at the end go, a CR LF file's CR among them.
    while (!value->empty() && std::isspace(static_cast<unsigned char>(value->back()))) value->pop_back();
}

bool take_setting(const HarnessWords& words, const std::string& name, const std::string& value, std::string* error) {
    const FaultWord kind = word_kind(words, name);
    const std::string line = value.empty() ? name : name + " " + value;
    if (kind == FaultWord::unknown) return refuse(error, line);
    std::string reason = "needs a value";  // a word that takes one, alone on its line
    const bool missing = kind == FaultWord::valued && value.empty();
    // A refusal by set_harness_word replaces the reason: a valued word alone keeps "needs a
    // value", while "speed low" can end in "speed takes full or high".
    if (!missing && set_harness_word(words, name, value, &reason)) return true;
    return refuse(error, line + ": " + name + " " + reason);
}
