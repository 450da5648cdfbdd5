// dapload c IN OUT TAG: how the tag is read, and what a user sees when the
// tag or the input is wrong.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/pack_command.h"
#include "tests/image/packed_reader.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string NOT_A_NUMBER =
    " is not a number (give it in decimal, in hex as 0x..., or in octal with a leading 0).\n";
const std::string OUT_OF_RANGE = " does not fit in 32 bits; it must lie between 0 and 0xFFFFFFFF.\n";

struct Result {
    std::string console;
    std::optional<uint32_t> tag;  // the tag stored in the output, if one was written
};

Result run(const char* tag_text) {
    TempDir dir;
    write_file(dir.file("in.bin"), {1, 2, 3, 4});
    testing::internal::CaptureStdout();
    pack_command(dir.file("in.bin").c_str(), dir.file("out.pak").c_str(), tag_text);
    Result result;
    result.console = testing::internal::GetCapturedStdout();
    if (file_exists(dir.file("out.pak"))) {
        const auto container = read_container(read_file(dir.file("out.pak")));
        if (container) result.tag = container->tag;
    }
    return result;
}

// Base 0 as the C runtime reads it (0x hex, leading 0 octal, else decimal),
// over the whole unsigned 32-bit range.
TEST(PackCommand, ReadsTagsInEveryBase) {
    struct Case {
        const char* text;
        uint32_t tag;
    };
    const Case cases[] = {
        {"0", 0},
        {"4660", 4660},
        {"0x1234", 0x1234},
        {"0XDEADBEEF", 0xDEADBEEF},
        {"0777", 0777},
        {"4294967295", 0xFFFFFFFF},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"  12", 12},
        {"+7", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result result = run(c.text);
        EXPECT_EQ(result.console, "");
        EXPECT_EQ(result.tag, c.tag);
    }
}

// A tag that is not one whole number, or not one that fits, is reported
// and nothing is packed (b2c's element size would silently become 0 or the
// leading digits).
TEST(PackCommand, RefusesTagsThatAreNotAThirtyTwoBitNumber) {
    struct Case {
        const char* text;
        const std::string& message;
    };
    const Case cases[] = {
        {"x", NOT_A_NUMBER},
        {"", NOT_A_NUMBER},
        {"12abc", NOT_A_NUMBER},
        {"08", NOT_A_NUMBER},
        {"0x", NOT_A_NUMBER},
        {"1 ", NOT_A_NUMBER},
        {"- 1", NOT_A_NUMBER},
        {"4294967296", OUT_OF_RANGE},
        {"0x100000000", OUT_OF_RANGE},
        {"-1", OUT_OF_RANGE},
        {"99999999999999999999999", OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result result = run(c.text);
        EXPECT_EQ(result.console, "The tag \"" + std::string(c.text) + "\"" + c.message);
        EXPECT_EQ(result.tag, std::nullopt);
    }
}

TEST(PackCommand, MissingInputPrintsFopenError) {
    TempDir dir;
    testing::internal::CaptureStdout();
    pack_command(dir.file("missing.bin").c_str(), dir.file("out.pak").c_str(), "0x10");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fopen error.\n");
    EXPECT_FALSE(file_exists(dir.file("out.pak")));
}

}  // namespace
