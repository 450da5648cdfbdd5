// The C-array converter: golden texts, agreement with the independent
// reference formatter, and what happens when files misbehave.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/reference_c_array.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string WORD_OPEN = "int data[] = {";
const std::string BYTE_OPEN = "__root static const unsigned char data[128*1024] @0x1b040000 = {";

// Byte i holds i + 1, so each value tells its own position and a swapped, lost or repeated byte
// shows in the text. The values wrap after 255.
std::vector<uint8_t> counting_bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

struct Converted {
    std::string text;
    std::string console;
};

// Each call works in a new directory, so no output of an earlier conversion can be read by
// mistake. The capture covers the converter alone, and the text is read before dir goes out of
// scope.
Converted convert(const std::vector<uint8_t>& input, int element_size) {
    TempDir dir;
    write_file(dir.file("in.bin"), input);
    testing::internal::CaptureStdout();
    bin_to_c(dir.file("in.bin").c_str(), dir.file("out.c").c_str(), element_size);
    Converted result;
    result.console = testing::internal::GetCapturedStdout();
    result.text = read_text_file(dir.file("out.c"));
    return result;
}

struct GoldenCase {
    const char* name;
    size_t input_size;
    int element_size;
    std::string expected;
};
// googletest prints a case through this, and PrintToStringParamName builds the test's name from
// the same text. Case names therefore have to be unique and made of letters, digits and
// underscores.
void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class ConverterGolden : public testing::TestWithParam<GoldenCase> {};

// A conversion that succeeds prints nothing, and neither does one with an element size the
// converter does not support.
TEST_P(ConverterGolden, WritesExactText) {
    const GoldenCase& c = GetParam();
    const Converted result = convert(counting_bytes(c.input_size), c.element_size);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(result.console, "");
}

// The cases fix the layout: eight elements to a line, each line led by its byte offset in hex, so
// the ninth byte stands at 00000008 and the ninth word at 4 * 8 = 32, or 00000020. Words are
// little-endian: bytes 01 02 03 04 give 0x04030201. Bytes that do not fill a last word are
// dropped, so one or three bytes give the same text as an empty input. Element sizes other than 1
// and 4 yield the closing line without an opening.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ConverterGolden,
    testing::Values(
        GoldenCase{"empty_words", 0, 4, WORD_OPEN + "};\n"},
        GoldenCase{"empty_bytes", 0, 1, BYTE_OPEN + "};\n"},
        GoldenCase{"one_byte_words", 1, 4, WORD_OPEN + "};\n"},
        GoldenCase{"three_bytes_words", 3, 4, WORD_OPEN + "};\n"},
        GoldenCase{"eight_bytes", 8, 1,
                   BYTE_OPEN + "\n/*00000000*/\t\t0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,};\n"},
        GoldenCase{"nine_bytes", 9, 1,
                   BYTE_OPEN +
                       "\n/*00000000*/\t\t0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,\n/*00000008*/\t\t0x09,};\n"},
        GoldenCase{"eight_words", 32, 4,
                   WORD_OPEN +
                       "\n/*00000000*/\t\t0x04030201,0x08070605,0x0c0b0a09,0x100f0e0d,0x14131211,0x18171615,"
                       "0x1c1b1a19,0x201f1e1d,};\n"},
        GoldenCase{"nine_words", 36, 4,
                   WORD_OPEN +
                       "\n/*00000000*/\t\t0x04030201,0x08070605,0x0c0b0a09,0x100f0e0d,0x14131211,0x18171615,"
                       "0x1c1b1a19,0x201f1e1d,\n/*00000020*/\t\t0x24232221,};\n"},
        GoldenCase{"size_2", 10, 2, "};\n"}, GoldenCase{"size_0", 10, 0, "};\n"},
        GoldenCase{"size_8", 10, 8, "};\n"}, GoldenCase{"size_minus_4", 10, -4, "};\n"}),
    testing::PrintToStringParamName());

// Ten bytes make two whole words with two bytes over, so the word file also covers a dropped tail.
TEST(ConverterExample, MatchesGoldenFiles) {
    const std::vector<uint8_t> input = counting_bytes(10);
    EXPECT_EQ(convert(input, 1).text, read_text_file(DAPLOAD_TEST_DATA_DIR "/example_bytes.c"));
    EXPECT_EQ(convert(input, 4).text, read_text_file(DAPLOAD_TEST_DATA_DIR "/example_words.c"));
}

// Bytes of 0x80 and above would come out with leading ff digits if they were sign-extended on the
// way to the text. FF EE DD CC reads as 0xccddeeff, and the fifth byte, 0x80, fills no word and is
// dropped.
TEST(ConverterExample, HighBitsAreUnsignedLowerCaseHex) {
    const Converted result = convert({0xFF, 0xEE, 0xDD, 0xCC, 0x80}, 4);
    EXPECT_EQ(result.text, WORD_OPEN + "\n/*00000000*/\t\t0xccddeeff,};\n");
}

// Sizes around the converter's 16 KiB read block and a line's 32 bytes, up
// to the byte array's 128 KiB (ConverterCapacity has what lies beyond it).
TEST(ConverterAgreement, MatchesIndependentFormatterOnRandomInput) {
    // Most sizes miss a multiple of 4 so that the word form has a tail to drop: 16383 leaves three
    // bytes, 16385 puts one byte into a second block. The last, 196616, is past the byte array and
    // runs as words only.
    const size_t sizes[] = {31, 33, 16383, 16384, 16385, 16384 + 31, 65536 + 3, 131072 - 5, 3 * 65536 + 1 + 7};
    // A fixed first seed, raised for each size, gives every size its own bytes and the same ones
    // on each run.
    uint32_t seed = 1;
    for (size_t size : sizes) {
        const std::vector<uint8_t> input = random_bytes(size, seed++);
        for (int element_size : {1, 4}) {
            // The byte form refuses an input larger than its array, so there is no text to
            // compare.
            if (element_size == 1 && size > 131072) continue;
            SCOPED_TRACE("size " + std::to_string(size) + ", element size " + std::to_string(element_size));
            EXPECT_EQ(convert(input, element_size).text, reference_c_array(input.data(), input.size(), element_size));
        }
    }
}

// The input has to be opened before the output is touched; in the other order a mistyped input
// name would cost the user the earlier output.
TEST(ConverterFailures, MissingInputLeavesExistingOutputAlone) {
    TempDir dir;
    write_text_file(dir.file("out.c"), "precious");
    testing::internal::CaptureStdout();
    bin_to_c(dir.file("missing.bin").c_str(), dir.file("out.c").c_str(), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File open error.\n");
    EXPECT_EQ(read_text_file(dir.file("out.c")), "precious");
}

TEST(ConverterFailures, MissingInputCreatesNoOutput) {
    TempDir dir;
    testing::internal::CaptureStdout();
    bin_to_c(dir.file("missing.bin").c_str(), dir.file("out.c").c_str(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File open error.\n");
    EXPECT_FALSE(file_exists(dir.file("out.c")));
}

// The input is good here, so the message can only come from the output, whose parent directories
// do not exist.
TEST(ConverterFailures, OutputThatCannotBeCreatedIsReported) {
    TempDir dir;
    write_file(dir.file("in.bin"), counting_bytes(16));
    const std::string output = dir.file("no/such/dir/out.c");
    testing::internal::CaptureStdout();
    bin_to_c(dir.file("in.bin").c_str(), output.c_str(), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can not create " + output + ".\n");
    EXPECT_FALSE(file_exists(output));
}

// Runs the converter on a disk that is full after limit bytes.
std::string convert_on_full_disk(const std::string& in, const std::string& out, uint64_t limit) {
    return console_with_file_size_limit(limit, [&] { bin_to_c(in.c_str(), out.c_str(), 1); });
}

// The write fails part-way: no half-written file is left, and an output
// that existed before keeps its old contents.
TEST(ConverterFailures, FailedWriteLeavesNoHalfFileAndKeepsTheOldOne) {
    TempDir dir;
    // In the byte form each full line takes 15 characters of lead and 8 * 5 of values. 100000
    // bytes make 12500 lines, or 687500 characters, so a limit of 100000 strikes well inside the
    // text.
    write_file(dir.file("in.bin"), random_bytes(100000, 7));
    const std::string fresh = dir.file("fresh.c");
    EXPECT_EQ(convert_on_full_disk(dir.file("in.bin"), fresh, 100000),
              "Write error on " + fresh + "; " + fresh + " is left as it was.\n");
    EXPECT_FALSE(file_exists(fresh));

    const std::string existing = dir.file("existing.c");
    write_text_file(existing, "int data[] = {};\n");
    EXPECT_EQ(convert_on_full_disk(dir.file("in.bin"), existing, 100000),
              "Write error on " + existing + "; " + existing + " is left as it was.\n");
    EXPECT_EQ(read_text_file(existing), "int data[] = {};\n");
    // The two entries are in.bin and existing.c; fresh.c was never left behind, and a scratch file
    // under whatever name would make a third.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 2)
        << "a scratch file was left behind";
}

TEST(ConverterOutput, ReplacesAnExistingFileAndKeepsItsPermissions) {
    TempDir dir;
    write_file(dir.file("in.bin"), counting_bytes(10));
    const std::string out = dir.file("out.c");
    write_text_file(out, "old text that is longer than the new one will be, to show truncation ......\n");
    // Owner-only access differs from what a new file gets under the common umask of 022, so a
    // replacement that did not take over the old mode would show.
    std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    bin_to_c(dir.file("in.bin").c_str(), out.c_str(), 4);
    EXPECT_EQ(read_text_file(out), read_text_file(DAPLOAD_TEST_DATA_DIR "/example_words.c"));
    EXPECT_EQ(std::filesystem::status(out).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A device is written in place (it cannot be replaced): here the output
// is /dev/null, which takes everything.
TEST(ConverterOutput, WritesIntoADeviceInPlace) {
    TempDir dir;
    write_file(dir.file("in.bin"), counting_bytes(10));
    testing::internal::CaptureStdout();
    bin_to_c(dir.file("in.bin").c_str(), "/dev/null", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(file_exists("/dev/null"));
    // A scratch file is named after the output with .dapload-part added; writing in place must not
    // leave one beside the device.
    EXPECT_FALSE(file_exists("/dev/null.dapload-part"));
}

// sysfs attributes measure as a whole page but read back much less: an
// input that yields fewer bytes than its measured size.
TEST(ConverterFailures, InputShorterThanMeasuredIsNotPadded) {
    const char* attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (!file_exists(attribute)) GTEST_SKIP() << "no sysfs attribute to read";
    TempDir dir;
    const std::string out = dir.file("out.c");
    write_text_file(out, "previous\n");
    testing::internal::CaptureStdout();
    bin_to_c(attribute, out.c_str(), 1);
    const std::string console = testing::internal::GetCapturedStdout();
    // How many bytes the attribute yields depends on the kernel's setting, so the message is
    // matched on both sides of that number. The measured size is expected to be a 4096-byte page.
    EXPECT_NE(console.find("Read error: " + std::string(attribute) + " gave "), std::string::npos) << console;
    EXPECT_NE(console.find(" of 4096 bytes; " + out + " is left as it was.\n"), std::string::npos) << console;
    EXPECT_EQ(read_text_file(out), "previous\n");
}

// The byte form declares data[128*1024]: an input that would need more
// initialisers than the array holds is refused before OUT is opened, over
// a new name and over an existing file alike. The word form has no limit.
struct CapacityCase {
    const char* name;
    size_t input_size;
    int element_size;
    bool converted;
};
// Supplies the case's name for failure messages and for the generated test name, as for
// GoldenCase.
void PrintTo(const CapacityCase& c, std::ostream* out) { *out << c.name; }

class ConverterCapacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(ConverterCapacity, ByteFormHoldsWhatItsArrayDeclares) {
    const CapacityCase& c = GetParam();
    const std::vector<uint8_t> input = random_bytes(c.input_size, 77);
    // Both rounds matter: a refusal must neither create a new file nor disturb an old one. Each
    // round has its own directory, so the second does not meet the first one's output.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing output" : "onto a new output");
        TempDir dir;
        const std::string in = dir.file("in.bin");
        const std::string out = dir.file("out.c");
        write_file(in, input);
        if (existing) write_text_file(out, "precious\n");
        testing::internal::CaptureStdout();
        // The result tells a caller whether the output was written, so it has to agree with the
        // console: true goes with silence, false with a message.
        const bool converted = bin_to_c(in.c_str(), out.c_str(), c.element_size);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(converted, c.converted);
        if (c.converted) {
            EXPECT_EQ(console, "");
            EXPECT_EQ(read_text_file(out), reference_c_array(input.data(), input.size(), c.element_size));
            // The remaining checks concern refused inputs only; continue rather than return lets
            // the round over an existing output run as well.
            continue;
        }
        EXPECT_EQ(console, in + " is " + std::to_string(c.input_size) +
                               " bytes, more than the 131072 bytes of data[128*1024]; " + out +
                               " is left as it was.\n");
        if (existing) {
            EXPECT_EQ(read_text_file(out), "precious\n") << "the earlier output was touched";
        } else {
            EXPECT_FALSE(file_exists(out)) << "an output was created";
        }
        // The refusal comes before any writing, so not even the scratch file may exist.
        EXPECT_FALSE(file_exists(out + ".dapload-part")) << "a scratch file was left behind";
    }
}

// The limit is inclusive: 128 * 1024 = 131072 bytes still fit and 131073 do not. The last case has
// 131073 words, 524292 bytes, so it passes the byte limit both in bytes and in elements and must
// still convert, because int data[] declares no size.
INSTANTIATE_TEST_SUITE_P(Sizes, ConverterCapacity,
                         testing::Values(CapacityCase{"bytes_filling_the_array", 131072, 1, true},
                                         CapacityCase{"bytes_one_over", 131073, 1, false},
                                         CapacityCase{"bytes_far_over", 1 << 20, 1, false},
                                         CapacityCase{"words_beyond_the_byte_array", 131073 * 4, 4, true}),
                         testing::PrintToStringParamName());

}  // namespace
