// Reads a fuzz input as a sequence of small decisions: each take_ call
// consumes bytes from the front and yields 0 once the input runs out, so
// every input, however short, is a valid script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FuzzBytes {
    const uint8_t* data;
    size_t size;
};

inline uint8_t take_u8(FuzzBytes& in) {
    if (in.size == 0) return 0;
    const uint8_t value = in.data[0];
    ++in.data;
    --in.size;
    return value;
}

inline uint32_t take_u32(FuzzBytes& in) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(take_u8(in)) << (8 * i);
    return value;
}

// Up to count bytes from the front.
inline std::vector<uint8_t> take_bytes(FuzzBytes& in, size_t count) {
    const size_t n = count < in.size ? count : in.size;
    std::vector<uint8_t> bytes(in.data, in.data + n);
    in.data += n;
    in.size -= n;
    return bytes;
}

inline std::vector<uint8_t> take_rest(FuzzBytes& in) {
    return take_bytes(in, in.size);
}

// The input repeated until it is length bytes long, so that short fuzz
// inputs still reach sizes of several buffers. A seed starting with an odd
// byte is mixed with a pseudo-random stream (incompressible), any other
// seed simply repeats (compressible).
std::vector<uint8_t> stretch(const std::vector<uint8_t>& seed, size_t length);
