/*
 * Cycles through the seed, optionally XORed with a xorshift stream whose fixed start state makes
 * equal inputs give equal bytes.
 */
#include "fuzz/support/fuzz_bytes.h"

std::vector<uint8_t> stretch(const std::vector<uint8_t>& seed, size_t length) {
    std::vector<uint8_t> bytes(length);
    const bool mix = !seed.empty() && (seed[0] & 1) != 0;
    uint32_t state = 2463534242u;
    for (size_t i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The empty case avoids a modulo by zero and counts 0 to 255 repeatedly.
        const uint8_t base = seed.empty() ? static_cast<uint8_t>(i) : seed[i % seed.size()];
        bytes[i] = mix ? static_cast<uint8_t>(base ^ state) : base;
    }
    return bytes;
}
