/*
 * Encodes the records field by field with shifts, so the stored bytes depend on neither the host's
 * byte order nor struct padding.
 */
#include "image/packer.h"

namespace {

// Lowest byte first: 0x00002000 is stored as 00 20 00 00. The caller provides four writable bytes.
void store_u32le(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

void store_packed_header(const PackedImageHeader& header, uint8_t out[PACKED_HEADER_SIZE]) {
    store_u32le(header.tag, out);
    store_u32le(header.length, out + 4);
    store_u32le(header.input_crc, out + 8);
    store_u32le(header.stream_crc, out + 12);
}

void store_index_entry(const BlockIndexEntry& entry, uint8_t out[BLOCK_INDEX_ENTRY_SIZE]) {
    store_u32le(entry.offset, out);
    store_u32le(entry.length, out + 4);
}
