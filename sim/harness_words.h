// The words a harness takes, on its command line ("--probes 2") or as a
// line of its settings file ("probes 2"): its own, as a table of where each
// one's value goes, and the fault words its probes play, from the table of
// sim/fault_options.cpp. One parser finds each word, takes its value, puts
// it in place and refuses what is wrong, in the same words for every
// harness. What only one harness has (dapsim's "--" and command, the
// settings file's comments and its words of several values) stays with it.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/fault_options.h"

// A word, and the place its value goes, which says what it takes.
struct HarnessWord {
    std::string_view name;                            // without a command line's "--"
    bool* flag = nullptr;                             // stands alone
    unsigned* number = nullptr;                       // from least to most; with choices, the index of one
    std::optional<unsigned>* given_number = nullptr;  // from least to most; nothing when not given
    std::vector<uint32_t>* numbers = nullptr;         // from least to most, each time one more
    std::vector<uint8_t>* bytes = nullptr;            // a command byte, each time one more
    UsbSpeed* speed = nullptr;                        // one of choices
    std::string* text = nullptr;                      // a path, or any text
    std::optional<std::string>* given = nullptr;      // any text; nothing when not given
    std::vector<std::string>* texts = nullptr;        // any text, each time one more
    unsigned least = 0;
    unsigned most = UINT_MAX;
    unsigned plus = 0;  // added to a number as it is stored
    std::span<const std::string_view> choices = {};
    std::string_view takes = {};  // what a refusal says, when not "takes a number from least to most"
};

struct HarnessWords {
    std::span<const HarnessWord> own;
    std::span<const std::string_view> played;  // the fault words its probes play
    FaultOptions* faults;
};

// Puts text in *reason and returns false: a refusal.
bool refuse(std::string* reason, std::string text);

// Decimal digits and nothing else: every harness's numbers.
bool parse_count(std::string_view text, unsigned* value);
// A number as C writes it, 0x95 or 149: an endpoint address, an error code.
bool parse_c_number(const std::string& text, unsigned long* value);
// A command byte as the harnesses' options give it: 0x95 or 149, 0 to 255.
bool parse_command_byte(const std::string& text, uint8_t* command);

// The word of that name among words, or nullptr.
const HarnessWord* find_word(std::span<const HarnessWord> words, std::string_view name);
// Puts a word's value (empty for a flag) in its place. Otherwise false, and
// in *reason what the word takes ("takes full or high").
bool set_word(const HarnessWord& word, const std::string& value, std::string* reason);

// The command-line word at arguments[*at], "--NAME", and the argument after
// it as its value when it takes one ("--" ends the words: it is no value);
// *at moves past them. False, and why in *error, on a refusal.
bool take_argument(const HarnessWords& words, const std::vector<std::string>& arguments, size_t* at,
                   std::string* error);

// A settings line's word, and the rest of the line, trimmed, as its value;
// an empty name for a blank line.
void split_setting(const std::string& line, std::string* name, std::string* value);
// Sets a settings line's word. False on a refusal, with the line in *error,
// and after it why the value is refused.
bool take_setting(const HarnessWords& words, const std::string& name, const std::string& value, std::string* error);
