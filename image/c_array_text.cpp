#include "image/c_array_text.h"

#include <array>
#include <cstring>

namespace {

// Two lower-case hex digits for every byte value.
constexpr std::array<char, 512> make_hex_pairs() {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (int value = 0; value < 256; ++value) {
        pairs[2 * value] = digits[value >> 4];
        pairs[2 * value + 1] = digits[value & 0xF];
    }
    return pairs;
}
constexpr std::array<char, 512> HEX_PAIRS = make_hex_pairs();

inline char* put_hex_byte(char* out, uint8_t value) {
    std::memcpy(out, &HEX_PAIRS[2 * value], 2);
    return out + 2;
}

inline char* put_hex32(char* out, uint32_t value) {
    out = put_hex_byte(out, static_cast<uint8_t>(value >> 24));
    out = put_hex_byte(out, static_cast<uint8_t>(value >> 16));
    out = put_hex_byte(out, static_cast<uint8_t>(value >> 8));
    return put_hex_byte(out, static_cast<uint8_t>(value));
}

// "\n/*%08x*/\t\t" with the byte offset of the line's first element.
inline char* put_line_header(char* out, uint32_t offset) {
    std::memcpy(out, "\n/*", 3);
    out = put_hex32(out + 3, offset);
    std::memcpy(out, "*/\t\t", 4);
    return out + 4;
}

}  // namespace

size_t c_array_text_capacity(size_t count, int element_size) {
    const size_t element = element_size == 4 ? C_ARRAY_WORD_SIZE : C_ARRAY_BYTE_SIZE;
    const size_t lines = count / C_ARRAY_ELEMENTS_PER_LINE + 1;
    return count * element + lines * C_ARRAY_LINE_HEADER_SIZE;
}

size_t format_c_array_elements(const uint8_t* input, size_t count, int element_size, uint64_t first_index,
                               char* out) {
    char* const start = out;
    const size_t step = element_size == 4 ? 4 : 1;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t index = first_index + i;
        const uint8_t* bytes = input + i * step;
        if (index % C_ARRAY_ELEMENTS_PER_LINE == 0) {
            // Offsets are printed as 32-bit values, as the text has always had them.
            out = put_line_header(out, static_cast<uint32_t>(index * step));
        }
        std::memcpy(out, "0x", 2);
        if (step == 4) {
            // Little-endian: the first byte is the least significant.
            const uint32_t word = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                  static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
            out = put_hex32(out + 2, word);
        } else {
            out = put_hex_byte(out + 2, bytes[0]);
        }
        *out++ = ',';
    }
    return static_cast<size_t>(out - start);
}
