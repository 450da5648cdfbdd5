// The C array text the converter writes, and a formatter that turns input
// bytes into it through lookup tables, without stdio per element.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* C_ARRAY_WORD_OPENING = "int data[] = {";
inline constexpr const char* C_ARRAY_BYTE_OPENING =
    "__root static const unsigned char data[128*1024] @0x1b040000 = {";
inline constexpr const char* C_ARRAY_CLOSING = "};\n";
// The byte opening declares this many elements; a C compiler refuses more
// initialisers than that, so a larger input cannot be written as bytes.
inline constexpr int64_t C_ARRAY_BYTE_CAPACITY = 128 * 1024;

inline constexpr size_t C_ARRAY_ELEMENTS_PER_LINE = 8;
// Input read per block: a multiple of a line's 32 bytes, and small enough
// that its text (about 5 times larger) is still in cache when it is written.
inline constexpr size_t C_ARRAY_INPUT_BLOCK_SIZE = 16 * 1024;
// "\n/*%08x*/\t\t"
inline constexpr size_t C_ARRAY_LINE_HEADER_SIZE = 15;
// "0x%08x," and "0x%02x,"
inline constexpr size_t C_ARRAY_WORD_SIZE = 11;
inline constexpr size_t C_ARRAY_BYTE_SIZE = 5;

// Formats count elements of element_size (4 or 1) bytes from input, the
// first having index first_index (line headers fall on multiples of 8).
// Returns the number of characters written to out, which must hold
// c_array_text_capacity(count, element_size) characters.
size_t format_c_array_elements(const uint8_t* input, size_t count, int element_size, uint64_t first_index,
                               char* out);

size_t c_array_text_capacity(size_t count, int element_size);
