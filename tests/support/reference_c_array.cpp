/*
 * Formats elements one at a time with no state between calls; reference_c_array puts the opening
 * and closing text around what reference_c_array_elements returns.
 */
#include "tests/support/reference_c_array.h"

#include <cstdio>

std::string reference_c_array_elements(const uint8_t* input, size_t count, int element_size, uint64_t first_index) {
    std::string text;
    char piece[32];
    const unsigned step = element_size == 4 ? 4 : 1;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t index = first_index + i;
        // The test uses the absolute index, so a run starting at element 5 gets its first header
        // at element 8.
        if (index % 8 == 0) {
            std::snprintf(piece, sizeof piece, "\n/*%08x*/\t\t", static_cast<unsigned>(index * step));
            text += piece;
        }
        if (step == 4) {
            const uint8_t* b = input + 4 * i;
            // Low byte first: 01 02 03 04 gives 0x04030201. The cast keeps a top byte of 0x80 or
            // more out of int's sign bit.
            const unsigned word = b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24;
            std::snprintf(piece, sizeof piece, "0x%08x,", word);
        } else {
            std::snprintf(piece, sizeof piece, "0x%02x,", input[i]);
        }
        text += piece;
    }
    return text;
}

std::string reference_c_array(const uint8_t* input, size_t size, int element_size) {
    std::string text;
    if (element_size == 4) {
        // A tail of one to three bytes is dropped: 10 bytes give two words.
        text = "int data[] = {" + reference_c_array_elements(input, size / 4, 4, 0);
    } else if (element_size == 1) {
        text = "__root static const unsigned char data[128*1024] @0x1b040000 = {" +
               reference_c_array_elements(input, size, 1, 0);
    }
    return text + "};\n";
}
