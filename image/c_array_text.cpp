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

// "0x%02x," for every byte value, padded to 8 so that one fixed-size copy
// places an element (the padding is overwritten by what follows).
constexpr std::array<std::array<char, 8>, 256> make_byte_elements() {
    std::array<std::array<char, 8>, 256> elements{};
    for (int value = 0; value < 256; ++value) {
        elements[value] = {'0', 'x', HEX_PAIRS[2 * value], HEX_PAIRS[2 * value + 1], ',', 0, 0, 0};
    }
    return elements;
}
constexpr std::array<std::array<char, 8>, 256> BYTE_ELEMENTS = make_byte_elements();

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
    // Room for the padding of the last fixed-size element copy.
    constexpr size_t slack = 8;
    return count * element + lines * C_ARRAY_LINE_HEADER_SIZE + slack;
}

size_t format_c_array_elements(const uint8_t* input, size_t count, int element_size, uint64_t first_index,
                               char* out) {
    char* const start = out;
    const size_t step = element_size == 4 ? 4 : 1;
    size_t i = 0;
    while (i < count) {
        const uint64_t index = first_index + i;
        const size_t column = static_cast<size_t>(index % C_ARRAY_ELEMENTS_PER_LINE);
        if (column == 0) {
            // Offsets are printed as 32-bit values, as the text has always had them.
            out = put_line_header(out, static_cast<uint32_t>(index * step));
        }
        size_t run = C_ARRAY_ELEMENTS_PER_LINE - column;
        if (run > count - i) run = count - i;
        const uint8_t* bytes = input + i * step;
        if (step == 4) {
            for (size_t k = 0; k < run; ++k, bytes += 4) {
                // Little-endian: the first byte is the least significant.
                std::memcpy(out, "0x", 2);
                out = put_hex_byte(out + 2, bytes[3]);
                out = put_hex_byte(out, bytes[2]);
                out = put_hex_byte(out, bytes[1]);
                out = put_hex_byte(out, bytes[0]);
                *out++ = ',';
            }
        } else {
            for (size_t k = 0; k < run; ++k) {
                std::memcpy(out, BYTE_ELEMENTS[bytes[k]].data(), 8);
                out += C_ARRAY_BYTE_SIZE;
            }
        }
        i += run;
    }
    return static_cast<size_t>(out - start);
}
