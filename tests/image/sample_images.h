// Inputs shaped like what the packer is given, shared by the packer tests
// and the packer benchmark (random input comes from random_bytes in
// tests/support). Every generator is deterministic for its seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A Cortex-M style flash image: vector table, Thumb code with literal pools,
// message strings and lookup tables, then erased flash (0xFF) for the last
// eighth. Compresses roughly as real firmware does.
std::vector<uint8_t> firmware_image(size_t size, uint32_t seed);

// Erased flash: every byte 0xFF.
std::vector<uint8_t> erased_image(size_t size);
