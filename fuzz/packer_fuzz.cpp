// The packer from file to file, round trip through the independent reader
// of its formats. The compressor alone is fuzzed in memory by
// deflate_fuzz.cpp; here the files matter: the input read whole, the
// container and the block image written beside their names and moved in.
//
// Input: one byte of choices (bits 0-4 equal to 1, one input in 32: also
// build the block image; bits 3-7: a length to stretch the image to, so
// that incompressible images of 4 to 32 KB are reached), four bytes of
// tag, then the image. Properties: the packer reports success and prints
// nothing; the container's header holds the tag, the stream
// length, the input's CRC-32 and the stored stream's CRC-32; the unmasked
// stream starts 0x18 0xD3 and inflates with a 512-byte window to exactly
// the image. For the block image: 1024 index entries that tile the file
// after the index without gaps, each stream inflating to its 512 bytes of
// the 0xFF-padded, 512 KiB-cut window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/console_capture.h"
#include "fuzz/support/fuzz_bytes.h"
#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/scratch_dir.h"
#include "image/image.h"
#include "tests/image/packed_reader.h"

namespace {

[[noreturn]] void fail(const char* what, size_t image_size) {
    std::fprintf(stderr, "packer: %s (image of %zu bytes)\n", what, image_size);
    std::abort();
}

void check_container(const std::vector<uint8_t>& image, uint32_t tag) {
    const std::vector<uint8_t> file = read_all("out.pk");
    const std::optional<PackedContainer> container = read_container(file);
    if (!container) fail("container length does not match its header", image.size());
    if (container->tag != tag) fail("tag changed", image.size());
    if (container->length != container->stored.size()) fail("stream length field", image.size());
    if (container->input_crc != crc32_of(image)) fail("input CRC", image.size());
    if (container->stream_crc != crc32_of(container->stored)) fail("stream CRC", image.size());
    if (container->unmasked.size() < 2 || container->unmasked[0] != 0x18 || container->unmasked[1] != 0xD3) {
        fail("unmasked stream does not start 18 D3", image.size());
    }
    const std::optional<std::vector<uint8_t>> expanded = inflate_window9(container->unmasked);
    if (!expanded || *expanded != image) fail("stream does not inflate to the image", image.size());
}

void check_block_image(const std::vector<uint8_t>& image) {
    const std::vector<uint8_t> file = read_all("out.blk");
    const std::vector<IndexEntry> index = read_block_index(file);
    if (index.size() != BLOCK_COUNT) fail("block index missing", image.size());
    std::vector<uint8_t> window(BLOCK_IMAGE_SIZE, BLOCK_FILL);
    std::copy(image.begin(), image.begin() + std::min(image.size(), BLOCK_IMAGE_SIZE), window.begin());
    uint32_t next_offset = 0;
    for (size_t block = 0; block < BLOCK_COUNT; ++block) {
        if (index[block].offset != next_offset) fail("index offsets leave a gap", image.size());
        next_offset += index[block].length;
        const uint64_t start = BLOCK_INDEX_SIZE + uint64_t{index[block].offset};
        if (start + index[block].length > file.size()) fail("index points outside the file", image.size());
        const std::optional<std::vector<uint8_t>> expanded = inflate_window9(file.data() + start, index[block].length);
        if (!expanded || !std::equal(expanded->begin(), expanded->end(), window.begin() + block * BLOCK_SIZE) ||
            expanded->size() != BLOCK_SIZE) {
            fail("block does not inflate to its window bytes", image.size());
        }
    }
    if (BLOCK_INDEX_SIZE + next_offset != file.size()) fail("streams do not end the file", image.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    enter_scratch_dir_keeping_arguments(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_scratch_dir();
    FuzzBytes in{data, size};
    const uint8_t choices = take_u8(in);
    const uint32_t tag = take_u32(in);
    std::vector<uint8_t> image = take_rest(in);
    const unsigned stretch_to = choices >> 3;
    if (stretch_to != 0 && stretch_to % 4 == 0) image = stretch(image, stretch_to * 1031u + image.size());
    write_all("in.bin", image);

    console_capture_begin();
    const bool packed = pack_image("in.bin", "out.pk", tag);
    // One in 32 (1024 streams each time), most of them from stretched images.
    const bool block_image = (choices & 0x1F) == 1;
    const bool blocks_packed = !block_image || pack_block_image("in.bin", "out.blk");
    const std::string console = console_capture_end();
    if (!console.empty() || !packed || !blocks_packed) {
        std::fprintf(stderr, "packer reported %s and printed: %s\n", packed && blocks_packed ? "success" : "failure",
                     console.c_str());
        std::abort();
    }
    check_container(image, tag);
    if (block_image) check_block_image(image);
    return 0;
}
