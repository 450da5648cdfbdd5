// The default image path: "defaultl.bin" beside the program as it was named
// on its own command line, never overrunning the 260-byte buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli/cli.h"

namespace {

struct PathCase {
    const char* name;
    std::string program;
    bool built;
    std::string expected;
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class DefaultImagePath : public testing::TestWithParam<PathCase> {};

TEST_P(DefaultImagePath, IsBuiltBesideTheProgram) {
    const PathCase& c = GetParam();
    // Guard bytes after the buffer catch any overrun.
    char storage[DEFAULT_PATH_SIZE + 16];
    std::memset(storage, 0x5A, sizeof storage);
    const bool built = build_default_image_path(c.program.c_str(), storage, DEFAULT_PATH_SIZE);
    EXPECT_EQ(built, c.built);
    EXPECT_EQ(std::string(storage), c.expected);
    for (size_t i = DEFAULT_PATH_SIZE; i < sizeof storage; ++i) ASSERT_EQ(storage[i], 0x5A) << "overrun at " << i;
}

// 247 directory bytes plus "defaultl.bin" and its terminator fill 260 exactly.
const std::string DIR_247 = std::string(246, 'd') + "/";
const std::string DIR_248 = std::string(247, 'd') + "/";

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultImagePath,
    testing::Values(PathCase{"absolute", "/opt/tools/x/dapload", true, "/opt/tools/x/defaultl.bin"},
                    PathCase{"relative", "./dapload", true, "./defaultl.bin"},
                    PathCase{"nested_relative", "bin/x/dapload", true, "bin/x/defaultl.bin"},
                    PathCase{"bare_name", "dapload", true, "defaultl.bin"},
                    PathCase{"empty_name", "", true, "defaultl.bin"},
                    PathCase{"root", "/dapload", true, "/defaultl.bin"},
                    PathCase{"longest_that_fits", DIR_247 + "dapload", true, DIR_247 + "defaultl.bin"},
                    PathCase{"one_byte_too_long", DIR_248 + "dapload", false, ""},
                    PathCase{"far_too_long", std::string(5000, 'a') + "/dapload", false, ""}),
    testing::PrintToStringParamName());

}  // namespace
