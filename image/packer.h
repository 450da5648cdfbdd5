// The packer's file formats: the masked single-stream container written by
// pack_image and the block image written by pack_block_image. Every stream
// is zlib format with a 512-byte window (header bytes 0x18 0xD3), so a
// reader needs no more than 512 bytes of history to expand it.
#pragma once

#include <cstddef>
#include <cstdint>

// Stream bytes 0 to 3 of a container are XORed with these bytes before they
// are stored; a reader XORs them again before inflating. The bytes spell
// "DAPL" (0x4C504144 read as a little-endian word); none is zero, so every
// one of the four stream bytes changes.
inline constexpr uint8_t HEADER_MASK[4] = {0x44, 0x41, 0x50, 0x4C};
inline constexpr size_t HEADER_MASK_SIZE = sizeof HEADER_MASK;

// Single-stream container: this header (four unsigned 32-bit little-endian
// fields), then `length` bytes of masked stream.
struct PackedImageHeader {
    uint32_t tag;           // the caller's value, stored unchanged
    uint32_t length;        // N, the stored stream's length in bytes
    uint32_t input_crc;     // CRC-32 of the uncompressed input
    uint32_t stream_crc;    // CRC-32 of the N stored bytes, after masking
};
inline constexpr size_t PACKED_HEADER_SIZE = 16;

// Block image: a 512 KiB window (input first, 0xFF padding after, longer
// input cut) in 1024 blocks of 512 bytes, each its own stream. The file is
// the index of 1024 entries, then the streams back to back in block order.
inline constexpr size_t BLOCK_IMAGE_SIZE = 0x80000;
inline constexpr size_t BLOCK_SIZE = 512;
inline constexpr size_t BLOCK_COUNT = BLOCK_IMAGE_SIZE / BLOCK_SIZE;
inline constexpr uint8_t BLOCK_FILL = 0xFF;

// One index entry, stored as two unsigned 32-bit little-endian fields.
struct BlockIndexEntry {
    uint32_t offset;  // of the block's stream, counted from the end of the index
    uint32_t length;  // of that stream in bytes
};
inline constexpr size_t BLOCK_INDEX_ENTRY_SIZE = 8;
inline constexpr size_t BLOCK_INDEX_SIZE = BLOCK_COUNT * BLOCK_INDEX_ENTRY_SIZE;  // 0x2000

static_assert(BLOCK_COUNT == 1024 && BLOCK_INDEX_SIZE == 0x2000);

// Little-endian encodings of the two records, as they are stored.
void store_packed_header(const PackedImageHeader& header, uint8_t out[PACKED_HEADER_SIZE]);
void store_index_entry(const BlockIndexEntry& entry, uint8_t out[BLOCK_INDEX_ENTRY_SIZE]);
