// The packer: both formats decoded by an independent reader, golden bytes
// for the container, the window-bits-9 streams that outgrow compressBound,
// and the failures that must leave no file behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "image/image.h"
#include "tests/image/packed_reader.h"
#include "tests/image/sample_images.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t KIB = 1024;
constexpr size_t WINDOW = 512 * KIB;
constexpr size_t INDEX_SIZE = 0x2000;

struct Packed {
    std::vector<uint8_t> file;
    std::string console;
};

Packed run_pack_image(const TempDir& dir, const std::vector<uint8_t>& input, uint32_t tag) {
    write_file(dir.file("in.bin"), input);
    testing::internal::CaptureStdout();
    pack_image(dir.file("in.bin").c_str(), dir.file("out.pak").c_str(), tag);
    Packed packed;
    packed.console = testing::internal::GetCapturedStdout();
    packed.file = read_file(dir.file("out.pak"));
    return packed;
}

Packed run_pack_block_image(const TempDir& dir, const std::vector<uint8_t>& input) {
    write_file(dir.file("in.bin"), input);
    testing::internal::CaptureStdout();
    pack_block_image(dir.file("in.bin").c_str(), dir.file("out.blk").c_str());
    Packed packed;
    packed.console = testing::internal::GetCapturedStdout();
    packed.file = read_file(dir.file("out.blk"));
    return packed;
}

// What the block image must hold: the input cut at 512 KiB, padded with 0xFF.
std::vector<uint8_t> expected_window(const std::vector<uint8_t>& input) {
    std::vector<uint8_t> window(WINDOW, 0xFF);
    std::copy(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), WINDOW)),
              window.begin());
    return window;
}

std::vector<uint8_t> text_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// --- single-stream container -------------------------------------------

// Whole files, byte for byte: field order, little-endian fields, the mask
// ("DAPL" over the stream header 18 D3 and the first deflate bytes) and the
// stream CRC taken after masking.
TEST(PackImage, WritesTheDocumentedBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"empty input: N = 8, input CRC 0, 24 bytes",
         {},
         {0x78, 0x56, 0x34, 0x12, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x72, 0xA1, 0xE2, 0x7F,
          0x5C, 0x92, 0x53, 0x4C, 0x00, 0x00, 0x00, 0x01}},
        {"short text",
         text_bytes("dapload\n"),
         {0x78, 0x56, 0x34, 0x12, 0x10, 0x00, 0x00, 0x00, 0x0B, 0xA0, 0xB6, 0x80, 0xC8, 0xB8, 0x69, 0x5F,
          0x5C, 0x92, 0x1B, 0x05, 0x2C, 0xC8, 0xC9, 0x4F, 0x4C, 0xE1, 0x02, 0x00, 0x0E, 0x3C, 0x02, 0xE0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Packed packed = run_pack_image(dir, c.input, 0x12345678);
        EXPECT_EQ(packed.console, "");
        EXPECT_EQ(packed.file, c.file);
    }
}

// Round trips through the reader, for the inputs the packer meets: the
// tag unchanged, both CRCs right, the stream masked on disk and complete
// once unmasked, inflating with a 512-byte window to the input.
TEST(PackImage, RoundTripsEveryKindOfInput) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        uint32_t tag;
    };
    const Case cases[] = {
        {"one byte", {0x5A}, 0},
        {"random 512 KiB", random_bytes(WINDOW, 1), 0xFFFFFFFF},
        {"firmware-like 512 KiB", firmware_image(WINDOW, 2), 0xA5A5A5A5},
        {"erased 512 KiB", erased_image(WINDOW), 1},
        {"firmware-like 2 MiB", firmware_image(4 * WINDOW, 3), 0x80000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Packed packed = run_pack_image(dir, c.input, c.tag);
        EXPECT_EQ(packed.console, "");
        const auto container = read_container(packed.file);
        ASSERT_TRUE(container.has_value());
        EXPECT_EQ(container->tag, c.tag);
        EXPECT_EQ(container->input_crc, crc32_of(c.input));
        EXPECT_EQ(container->stream_crc, crc32_of(container->stored));
        ASSERT_GE(container->stored.size(), 8u);
        EXPECT_NE(container->stored[0], 0x18) << "stream header stored unmasked";
        EXPECT_EQ(container->unmasked[0], 0x18);
        EXPECT_EQ(container->unmasked[1], 0xD3);
        const auto inflated = inflate_window9(container->unmasked);
        ASSERT_TRUE(inflated.has_value());
        EXPECT_EQ(*inflated, c.input);
    }
}

// With a 512-byte window, incompressible input from 762 bytes on needs more
// room than compressBound gives; an output buffer of that size would hold
// only a cut-off stream. Each of these packs whole.
TEST(PackImage, IncompressibleInputBeyondCompressBoundPacksWhole) {
    const size_t sizes[] = {762, 4 * KIB, 64 * KIB, WINDOW};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::vector<uint8_t> input = random_bytes(size, static_cast<uint32_t>(size));
        const Packed packed = run_pack_image(dir, input, 7);
        EXPECT_EQ(packed.console, "");
        const auto container = read_container(packed.file);
        ASSERT_TRUE(container.has_value());
        EXPECT_GT(container->length, compressBound(static_cast<uLong>(size)))
            << "this input no longer shows the case it is here for";
        const auto inflated = inflate_window9(container->unmasked);
        ASSERT_TRUE(inflated.has_value()) << "cut-off stream";
        EXPECT_EQ(*inflated, input);
    }
}

TEST(PackImage, MissingInputPrintsFopenErrorAndLeavesTheOutputAlone) {
    TempDir dir;
    write_text_file(dir.file("out.pak"), "precious");
    testing::internal::CaptureStdout();
    pack_image(dir.file("missing.bin").c_str(), dir.file("out.pak").c_str(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fopen error.\n");
    EXPECT_EQ(read_text_file(dir.file("out.pak")), "precious");

    testing::internal::CaptureStdout();
    pack_image(dir.file("missing.bin").c_str(), dir.file("new.pak").c_str(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fopen error.\n");
    EXPECT_FALSE(file_exists(dir.file("new.pak")));
}

// An input of 2 GiB or more cannot be measured as a signed 32-bit size and
// is refused before anything is read or allocated (a sparse file here, so
// nothing is written to disk); a folder cannot be read at all. Neither
// leaves an output behind.
TEST(PackImage, InputThatCannotBeHeldIsRefused) {
    TempDir dir;
    const std::string huge = dir.file("huge.bin");
    write_file(huge, {});
    std::filesystem::resize_file(huge, uint64_t{1} << 31);
    testing::internal::CaptureStdout();
    pack_image(huge.c_str(), dir.file("out.pak").c_str(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Cannot pack " + huge + ": it is not a file of less than 2 GiB.\n");
    EXPECT_FALSE(file_exists(dir.file("out.pak")));

    testing::internal::CaptureStdout();
    pack_image(dir.path.string().c_str(), dir.file("out.pak").c_str(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(file_exists(dir.file("out.pak")));
}

// --- block image -------------------------------------------------------------

// The index and the streams of any input: entry 0 at offset 0, each entry
// right after the one before, the last ending at the end of the file, every
// stream unmasked zlib with a 512-byte window inflating to exactly 512
// bytes, and the blocks together giving the padded or cut window.
TEST(PackBlockImage, IndexAndStreamsDescribeThePaddedWindow) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x00}},
        {"one byte short of a block", random_bytes(511, 4)},
        {"random 512 KiB", random_bytes(WINDOW, 5)},
        {"firmware-like 512 KiB", firmware_image(WINDOW, 6)},
        {"erased 512 KiB", erased_image(WINDOW)},
        {"random, longer than the window", random_bytes(WINDOW + 3 * KIB + 5, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Packed packed = run_pack_block_image(dir, c.input);
        EXPECT_EQ(packed.console, "");
        const std::vector<IndexEntry> index = read_block_index(packed.file);
        ASSERT_EQ(index.size(), 1024u);
        EXPECT_EQ(index[0].offset, 0u);
        for (size_t i = 1; i < index.size(); ++i) {
            ASSERT_EQ(index[i].offset, index[i - 1].offset + index[i - 1].length) << "entry " << i;
        }
        EXPECT_EQ(uint64_t{index.back().offset} + index.back().length, packed.file.size() - INDEX_SIZE);

        std::vector<uint8_t> window;
        for (size_t block = 0; block < index.size(); ++block) {
            const auto stream = block_stream(packed.file, block);
            ASSERT_TRUE(stream.has_value()) << "block " << block;
            ASSERT_GE(stream->size(), 2u);
            EXPECT_EQ((*stream)[0], 0x18);
            EXPECT_EQ((*stream)[1], 0xD3);
            const auto inflated = inflate_window9(*stream);
            ASSERT_TRUE(inflated.has_value()) << "block " << block;
            ASSERT_EQ(inflated->size(), 512u) << "block " << block;
            window.insert(window.end(), inflated->begin(), inflated->end());
        }
        EXPECT_EQ(window, expected_window(c.input));
    }
}

TEST(PackBlockImage, OneByteInputGivesOneOwnBlockAndIdenticalErasedBlocks) {
    TempDir dir;
    const Packed packed = run_pack_block_image(dir, {0x42});
    const auto first = inflate_window9(*block_stream(packed.file, 0));
    ASSERT_TRUE(first.has_value());
    std::vector<uint8_t> expected_first(512, 0xFF);
    expected_first[0] = 0x42;
    EXPECT_EQ(*first, expected_first);

    const auto erased = block_stream(packed.file, 1);
    ASSERT_TRUE(erased.has_value());
    EXPECT_NE(*erased, *block_stream(packed.file, 0));
    for (size_t block = 2; block < 1024; ++block) {
        ASSERT_EQ(*block_stream(packed.file, block), *erased) << "block " << block;
    }
}

// Only the first 0x80000 bytes count: a longer input packs to the same file
// as its first 512 KiB alone.
TEST(PackBlockImage, InputBeyondTheWindowIsCut) {
    TempDir dir;
    const std::vector<uint8_t> longer = firmware_image(WINDOW + 64 * KIB, 8);
    const std::vector<uint8_t> cut(longer.begin(), longer.begin() + WINDOW);
    EXPECT_EQ(run_pack_block_image(dir, longer).file, run_pack_block_image(dir, cut).file);
}

// Only the first 512 KiB are read, so a huge input packs like any other.
TEST(PackBlockImage, HugeInputIsReadOnlyUpToTheWindow) {
    TempDir dir;
    const std::string huge = dir.file("huge.bin");
    write_file(huge, {0x11, 0x22});
    std::filesystem::resize_file(huge, uint64_t{1} << 32);  // sparse: zeros after the two bytes
    testing::internal::CaptureStdout();
    pack_block_image(huge.c_str(), dir.file("out.blk").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::vector<uint8_t> file = read_file(dir.file("out.blk"));
    std::vector<uint8_t> first(512, 0x00);
    first[0] = 0x11;
    first[1] = 0x22;
    EXPECT_EQ(inflate_window9(*block_stream(file, 0)), first);
    EXPECT_EQ(inflate_window9(*block_stream(file, 1023)), std::vector<uint8_t>(512, 0x00));
}

TEST(PackBlockImage, MissingInputIsReportedAndNoOutputIsTouched) {
    TempDir dir;
    const std::string missing = dir.file("missing.bin");
    write_text_file(dir.file("out.blk"), "precious");
    testing::internal::CaptureStdout();
    pack_block_image(missing.c_str(), dir.file("out.blk").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open " + missing + " for reading.\n");
    EXPECT_EQ(read_text_file(dir.file("out.blk")), "precious");

    testing::internal::CaptureStdout();
    pack_block_image(missing.c_str(), dir.file("new.blk").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open " + missing + " for reading.\n");
    EXPECT_FALSE(file_exists(dir.file("new.blk")));
}

// --- both operations --------------------------------------------------------

// An output that cannot be created (its folder is missing, or it names a
// folder) is reported by name, and nothing is created in its place.
TEST(Packer, OutputThatCannotBeCreatedIsReported) {
    TempDir dir;
    write_file(dir.file("in.bin"), firmware_image(8 * KIB, 9));
    std::filesystem::create_directory(dir.file("folder"));
    const std::string outputs[] = {dir.file("no-such-folder/out.bin"), dir.file("folder")};
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        testing::internal::CaptureStdout();
        pack_image(dir.file("in.bin").c_str(), output.c_str(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot create " + output + ".\n");
        testing::internal::CaptureStdout();
        pack_block_image(dir.file("in.bin").c_str(), output.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot create " + output + ".\n");
    }
    EXPECT_FALSE(file_exists(dir.file("no-such-folder")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
}

// The input may be the output: it is read whole before the output is made.
TEST(Packer, PacksAFileOntoItself) {
    TempDir dir;
    const std::vector<uint8_t> input = firmware_image(16 * KIB, 10);
    write_file(dir.file("image.bin"), input);
    testing::internal::CaptureStdout();
    pack_image(dir.file("image.bin").c_str(), dir.file("image.bin").c_str(), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto container = read_container(read_file(dir.file("image.bin")));
    ASSERT_TRUE(container.has_value());
    EXPECT_EQ(inflate_window9(container->unmasked), input);

    write_file(dir.file("image.bin"), input);
    pack_block_image(dir.file("image.bin").c_str(), dir.file("image.bin").c_str());
    const std::vector<uint8_t> blocks = read_file(dir.file("image.bin"));
    EXPECT_EQ(inflate_window9(*block_stream(blocks, 0)),
              std::vector<uint8_t>(input.begin(), input.begin() + 512));
}

}  // namespace
