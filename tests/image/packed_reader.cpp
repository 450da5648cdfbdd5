/*
 * Decodes packed files for the tests to check. One path splits a single-stream file into header
 * fields and payload, keeping masked and unmasked copies; the other looks up a block in the index
 * and cuts out its stream. Both yield bytes that a caller hands to the inflater, and bad input
 * comes back as nullopt or an empty index.
 */
#include "tests/image/packed_reader.h"

#include <zlib.h>

namespace {

constexpr size_t HEADER_SIZE = 16;
constexpr size_t INDEX_ENTRIES = 1024;
constexpr size_t INDEX_SIZE = INDEX_ENTRIES * 8;
constexpr uint8_t MASK[4] = {0x44, 0x41, 0x50, 0x4C};  // "DAPL", the documented mask

}  // namespace

uint32_t read_u32le(const uint8_t* bytes) {
    // The top byte is widened first because, promoted to int, a value of 0x80 or more shifted by
    // 24 would not fit.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t crc32_of(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::optional<PackedContainer> read_container(const std::vector<uint8_t>& file) {
    if (file.size() < HEADER_SIZE) return std::nullopt;
    PackedContainer container;
    container.tag = read_u32le(file.data());
    container.length = read_u32le(file.data() + 4);
    container.input_crc = read_u32le(file.data() + 8);
    container.stream_crc = read_u32le(file.data() + 12);
    if (file.size() != HEADER_SIZE + container.length) return std::nullopt;
    container.stored.assign(file.begin() + HEADER_SIZE, file.end());
    container.unmasked = container.stored;
    // XOR undoes itself, so applying the mask again restores the stream; the size test covers
    // payloads under four bytes.
    for (size_t i = 0; i < 4 && i < container.unmasked.size(); ++i) container.unmasked[i] ^= MASK[i];
    return container;
}

std::optional<std::vector<uint8_t>> inflate_window9(const uint8_t* bytes, size_t size) {
    z_stream stream{};
    if (inflateInit2(&stream, 9) != Z_OK) return std::nullopt;
    std::vector<uint8_t> out;
    uint8_t chunk[4096];
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(size);
    int result = Z_OK;
    // A truncated stream also ends the loop: with no input left to progress on, inflate returns
    // Z_BUF_ERROR.
    while (result == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    }
    // Leftover input means bytes follow the stream's end, which counts as failure.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> inflate_window9(const std::vector<uint8_t>& bytes) {
    return inflate_window9(bytes.data(), bytes.size());
}

std::vector<IndexEntry> read_block_index(const std::vector<uint8_t>& file) {
    std::vector<IndexEntry> entries;
    if (file.size() < INDEX_SIZE) return entries;
    for (size_t i = 0; i < INDEX_ENTRIES; ++i) {
        entries.push_back({read_u32le(file.data() + 8 * i), read_u32le(file.data() + 8 * i + 4)});
    }
    return entries;
}

std::optional<std::vector<uint8_t>> block_stream(const std::vector<uint8_t>& file, size_t block) {
    const std::vector<IndexEntry> entries = read_block_index(file);
    if (block >= entries.size()) return std::nullopt;
    // Offsets count from the end of the index, so offset 10 with length 20 means file bytes 8202
    // to 8221. The 64-bit sums cannot wrap.
    const uint64_t start = INDEX_SIZE + uint64_t{entries[block].offset};
    const uint64_t end = start + entries[block].length;
    if (end > file.size()) return std::nullopt;
    return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(start),
                                file.begin() + static_cast<std::ptrdiff_t>(end));
}
