// The C-array formatter stays within the capacity it states, in the shapes
// that need the most room: a line header for every line the elements
// touch, and after the last byte element the padding of its fixed-size
// copy. Under AddressSanitizer the buffer is heap-allocated to exactly the
// stated capacity, so the first byte past it stops the test; in a plain
// build a guard after it must come back untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/c_array_text.h"

namespace {

// g++ names AddressSanitizer by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// The sanitizer guards the allocation's end itself; otherwise the guard is
// larger than any one copy the formatter makes.
constexpr size_t GUARD = ADDRESS_SANITIZER ? 0 : 64;
// No character of the text, nor the zero padding of the element copies.
constexpr char UNTOUCHED = static_cast<char>(0xA5);

struct Shape {
    int element_size;
    size_t count;
    uint64_t first_index;
};

std::vector<Shape> shapes() {
    std::vector<Shape> all;
    for (const int element_size : {4, 1}) {
        const size_t step = static_cast<size_t>(element_size);
        const size_t block = C_ARRAY_INPUT_BLOCK_SIZE / step;  // the converter's whole block
        // Where the 32-bit line offset (index times element size) wraps.
        const uint64_t wrap = (uint64_t{1} << 32) / step;
        for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
                                   size_t{17}, block - 1, block, block + 1}) {
            // At a line's start a count that does not end a line needs a
            // header more than whole lines do; the others for good measure.
            for (const uint64_t first_index : {uint64_t{0}, uint64_t{1}, uint64_t{7}, uint64_t{8}, wrap - 1,
                                               wrap - 8, UINT64_MAX / step - count}) {
                all.push_back({element_size, count, first_index});
            }
        }
    }
    return all;
}

TEST(CArrayTextCapacity, FormatterStaysWithinTheStatedCapacity) {
    // The largest element values; the text's width does not depend on them.
    const std::vector<uint8_t> input(4 * (C_ARRAY_INPUT_BLOCK_SIZE + 8), 0xFF);
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(testing::Message() << "element size " << shape.element_size << ", " << shape.count
                                        << " elements from index " << shape.first_index);
        const size_t capacity = c_array_text_capacity(shape.count, shape.element_size);
        const std::unique_ptr<char[]> out(new char[capacity + GUARD]);
        std::fill_n(out.get() + capacity, GUARD, UNTOUCHED);

        const size_t length =
            format_c_array_elements(input.data(), shape.count, shape.element_size, shape.first_index, out.get());

        EXPECT_LE(length, capacity);
        EXPECT_EQ(std::count(out.get() + capacity, out.get() + capacity + GUARD, UNTOUCHED),
                  static_cast<std::ptrdiff_t>(GUARD))
            << "written past the stated capacity";
    }
}

}  // namespace
