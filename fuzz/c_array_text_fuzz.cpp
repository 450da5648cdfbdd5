// The C-array formatter in memory, against an independent formatter.
//
// Input: one byte of choices (bit 0: words or bytes; bits 1-2: where the
// first element index lies: small, just below the point where the 32-bit
// line offset wraps, anywhere in 64 bits, or 0), the index bytes that
// choice takes, two bytes of split point, then the elements.
//
// Properties: the text equals the reference's for the same elements and
// first index; the formatter stays within the capacity it announces (the
// buffer is exactly that large, so AddressSanitizer sees one byte more);
// and formatting the elements in two pieces, the second continuing at the
// index where the first stopped (as the converter does block by block),
// gives the same text as formatting them at once.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_bytes.h"
#include "image/c_array_text.h"
#include "tests/support/reference_c_array.h"

namespace {

[[noreturn]] void fail(const char* what, int element_size, size_t count, uint64_t first_index) {
    std::fprintf(stderr, "c_array_text: %s (element size %d, %zu elements, first index %llu)\n", what, element_size,
                 count, static_cast<unsigned long long>(first_index));
    std::abort();
}

uint64_t first_index_for(uint8_t choice, int element_size, FuzzBytes& in) {
    switch ((choice >> 1) & 3) {
        case 0: return take_u8(in);
        case 1: {
            // The line offset (index times element size) passes 2^32 within
            // a few lines.
            const uint64_t wrap = element_size == 4 ? uint64_t{1} << 30 : uint64_t{1} << 32;
            return wrap - 1 - take_u8(in);
        }
        case 2: return take_u32(in) | uint64_t{take_u32(in)} << 32;
        default: return 0;
    }
}

// The formatter's text for count elements, in a buffer of exactly the
// announced capacity.
std::string format(const uint8_t* input, size_t count, int element_size, uint64_t first_index) {
    const size_t capacity = c_array_text_capacity(count, element_size);
    const std::unique_ptr<char[]> out(new char[capacity]);
    const size_t length = format_c_array_elements(input, count, element_size, first_index, out.get());
    if (length > capacity) fail("text longer than the announced capacity", element_size, count, first_index);
    return std::string(out.get(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    const uint8_t choice = take_u8(in);
    const int element_size = (choice & 1) != 0 ? 4 : 1;
    const uint64_t first_index = first_index_for(choice, element_size, in);
    const uint16_t split_choice = static_cast<uint16_t>(take_u8(in) | take_u8(in) << 8);
    const std::vector<uint8_t> input = take_rest(in);
    const size_t count = input.size() / static_cast<size_t>(element_size);

    const std::string whole = format(input.data(), count, element_size, first_index);
    if (whole != reference_c_array_elements(input.data(), count, element_size, first_index)) {
        fail("text differs from the reference", element_size, count, first_index);
    }

    const size_t split = split_choice % (count + 1);
    const std::string first = format(input.data(), split, element_size, first_index);
    const std::string second =
        format(input.data() + split * static_cast<size_t>(element_size), count - split, element_size, first_index + split);
    if (first + second != whole) fail("text formatted in two pieces differs from the whole", element_size, count, first_index);
    return 0;
}
