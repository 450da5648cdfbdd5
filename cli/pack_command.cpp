#include "cli/pack_command.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "cli/messages.h"
#include "console/console.h"
#include "image/image.h"

namespace {

enum TagParse { TAG_OK, TAG_NOT_A_NUMBER, TAG_OUT_OF_RANGE };

// strtoull with base 0, checked: long is 32 bits on Windows, so the range
// is tested here rather than left to the type, and a text with anything
// after the number (12abc, 08, 0x) is refused instead of read as a prefix.
TagParse parse_tag(const char* text, uint32_t& tag) {
    const char* start = text;
    while (std::isspace(static_cast<unsigned char>(*start))) ++start;
    const bool negative = *start == '-';

    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(start, &end, 0);
    if (end == start || *end != '\0') return TAG_NOT_A_NUMBER;
    if (errno == ERANGE || value > UINT32_MAX || (negative && value != 0)) return TAG_OUT_OF_RANGE;
    tag = static_cast<uint32_t>(value);
    return TAG_OK;
}

}  // namespace

bool pack_command(const char* input_path, const char* output_path, const char* tag_text) {
    uint32_t tag = 0;
    switch (parse_tag(tag_text, tag)) {
        case TAG_OK: return pack_image(input_path, output_path, tag);
        case TAG_NOT_A_NUMBER: console_print(MSG_TAG_NOT_A_NUMBER, tag_text); break;
        case TAG_OUT_OF_RANGE: console_print(MSG_TAG_OUT_OF_RANGE, tag_text); break;
    }
    return false;
}
