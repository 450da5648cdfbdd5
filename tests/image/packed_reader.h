// A reader of the packer's two formats, written from the format description
// alone: it decodes the fields byte by byte, undoes the mask and inflates
// with a 512-byte window, so a stream that needs more history fails here.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct PackedContainer {
    uint32_t tag = 0;
    uint32_t length = 0;
    uint32_t input_crc = 0;
    uint32_t stream_crc = 0;
    std::vector<uint8_t> stored;    // the N bytes as stored, still masked
    std::vector<uint8_t> unmasked;  // the same bytes with the mask undone
};

struct IndexEntry {
    uint32_t offset = 0;
    uint32_t length = 0;
};

uint32_t read_u32le(const uint8_t* bytes);
uint32_t crc32_of(const std::vector<uint8_t>& bytes);

// Splits a container file; nullopt when it is shorter than its header says
// or longer than header plus stream.
std::optional<PackedContainer> read_container(const std::vector<uint8_t>& file);

// Inflates one complete zlib stream with window bits 9. nullopt unless the
// stream ends, every byte of it is used and its checks pass.
std::optional<std::vector<uint8_t>> inflate_window9(const uint8_t* bytes, size_t size);
std::optional<std::vector<uint8_t>> inflate_window9(const std::vector<uint8_t>& bytes);

// The 1024 index entries of a block image file (empty if the file is shorter
// than the index).
std::vector<IndexEntry> read_block_index(const std::vector<uint8_t>& file);

// The stream of block `block` as the index locates it; nullopt when the
// entry points outside the file.
std::optional<std::vector<uint8_t>> block_stream(const std::vector<uint8_t>& file, size_t block);
