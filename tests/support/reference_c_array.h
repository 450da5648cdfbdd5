// An independent formatter of the converter's C array text: one snprintf
// per piece, straight from the text's definition, with no lookup tables
// and no blocks, to check the fast formatter against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The whole output file for input and element_size (4 words, 1 bytes,
// anything else only the closing).
std::string reference_c_array(const uint8_t* input, size_t size, int element_size);

// The elements (with their line headers) for count elements starting at
// element index first_index, element_size 4 or 1.
std::string reference_c_array_elements(const uint8_t* input, size_t count, int element_size, uint64_t first_index);
