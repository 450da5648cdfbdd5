// The dispatcher over the fake platform: which action each command line
// starts, what it is given, and that nothing else happens. The download
// forms run the real device job, so the image that reaches target memory
// shows which path was chosen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "cli/cli.h"
#include "tests/support/fake_platform_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string WORDS = "int data[] = {\n/*00000000*/\t\t0x04030201,0x08070605,};\n";
const std::string BYTES =
    "__root static const unsigned char data[128*1024] @0x1b040000 = {\n/*00000000*/\t\t0x01,0x02,0x03,0x04,0x05,"
    "0x06,0x07,0x08,\n/*00000008*/\t\t0x09,0x0a,};\n";
const std::string CLOSING_ONLY = "};\n";
const std::vector<uint8_t> INPUT = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

class Dispatch : public FakePlatformTest {
protected:
    void SetUp() override {
        FakePlatformTest::SetUp();
        fake_add_probe();
        write_file(dir_.file("in.bin"), INPUT);
    }

    // Runs the words (the program's own path first) and returns the console;
    // *worked gets what the dispatcher reported.
    std::string run(std::vector<std::string> words, bool* worked = nullptr) {
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        bool result = false;
        const std::string console = console_of([&] { result = dispatch(static_cast<int>(words.size()), argv.data()); });
        if (worked) *worked = result;
        return console;
    }

    std::string in() const { return dir_.file("in.bin"); }
    std::string out() const { return dir_.file("out.c"); }

    TempDir dir_;
};

struct ConvertCase {
    const char* name;
    std::string keyword;
    std::string size;
    std::string expected;  // empty: no output file at all
};
void PrintTo(const ConvertCase& c, std::ostream* out) { *out << c.name; }

class DispatchConvert : public Dispatch, public testing::WithParamInterface<ConvertCase> {};

TEST_P(DispatchConvert, FiveWordFormReadsTheElementSizeLikeStrtol) {
    const ConvertCase& c = GetParam();
    bool worked = false;
    EXPECT_EQ(run({"dapload", c.keyword, in(), out(), c.size}, &worked), "");
    EXPECT_TRUE(worked);
    if (c.expected.empty()) {
        EXPECT_FALSE(file_exists(out()));
    } else {
        EXPECT_EQ(read_text_file(out()), c.expected);
    }
    EXPECT_TRUE(fake_calls().empty()) << "the converter touched the USB platform";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DispatchConvert,
    testing::Values(ConvertCase{"words", "b2c", "4", WORDS}, ConvertCase{"hex_words", "b2c", "0x4", WORDS},
                    ConvertCase{"octal_words", "b2c", "04", WORDS},
                    ConvertCase{"leading_space", "b2c", "  4", WORDS},
                    ConvertCase{"trailing_text", "b2c", "4abc", WORDS},
                    ConvertCase{"bytes", "b2c", "1", BYTES},
                    ConvertCase{"not_a_number", "b2c", "x", CLOSING_ONLY},
                    ConvertCase{"bad_octal", "b2c", "08", CLOSING_ONLY},
                    ConvertCase{"negative", "b2c", "-4", CLOSING_ONLY},
                    // Clamped to the 32-bit range, never wrapped round to 4 or 1.
                    ConvertCase{"beyond_32_bits", "b2c", "4294967297", CLOSING_ONLY},
                    ConvertCase{"far_negative", "b2c", "-4294967295", CLOSING_ONLY},
                    ConvertCase{"upper_case_keyword", "B2C", "4", ""},
                    ConvertCase{"other_keyword", "x2c", "4", ""}),
    testing::PrintToStringParamName());

struct IgnoredCase {
    const char* name;
    std::vector<std::string> arguments;
};
void PrintTo(const IgnoredCase& c, std::ostream* out) { *out << c.name; }

class DispatchIgnored : public Dispatch, public testing::WithParamInterface<IgnoredCase> {};

TEST_P(DispatchIgnored, OtherWordCountsDoNothing) {
    std::vector<std::string> words = {"dapload"};
    for (const auto& argument : GetParam().arguments) {
        words.push_back(argument == "IN" ? in() : argument == "OUT" ? out() : argument);
    }
    bool worked = false;
    EXPECT_EQ(run(words, &worked), "");
    EXPECT_TRUE(worked) << "doing nothing is not a failure";
    EXPECT_FALSE(file_exists(out()));
    EXPECT_TRUE(fake_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Counts, DispatchIgnored,
    testing::Values(IgnoredCase{"three_arguments", {"b2c", "IN", "OUT"}},
                    IgnoredCase{"two_arguments", {"b2c", "IN"}},
                    IgnoredCase{"two_paths", {"IN", "OUT"}},
                    IgnoredCase{"five_arguments", {"b2c", "IN", "OUT", "4", "extra"}}),
    testing::PrintToStringParamName());

TEST_F(Dispatch, OneArgumentDownloadsThatImage) {
    const std::vector<uint8_t> image = random_bytes(1000, 9);
    write_file(dir_.file("image.bin"), image);
    bool worked = false;
    const std::string console = run({"dapload", dir_.file("image.bin")}, &worked);
    EXPECT_TRUE(worked);
    EXPECT_NE(console.find("0,1000 bytes left.\n"), std::string::npos) << console;
    EXPECT_EQ(probe_written_memory(fake_probe(0)), image);
}

// A keyword alone is an image path: only the five-word form has keywords.
TEST_F(Dispatch, OneKeywordArgumentIsAnImagePath) {
    for (const char* keyword : {"b2c", "c"}) {
        SCOPED_TRACE(keyword);
        fake_reset();
        fake_add_probe();
        const std::vector<uint8_t> image = random_bytes(50, static_cast<uint32_t>(keyword[0]));
        write_file(dir_.file(keyword), image);
        const std::string cwd = std::filesystem::current_path().string();
        ASSERT_EQ(chdir(dir_.path.c_str()), 0);
        run({"dapload", keyword});
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        EXPECT_EQ(probe_written_memory(fake_probe(0)), image);
    }
}

TEST_F(Dispatch, NoArgumentsDownloadsDefaultImageBesideTheProgram) {
    const std::vector<uint8_t> image = random_bytes(129, 4);
    write_file(dir_.file("defaultl.bin"), image);
    run({dir_.file("dapload")});
    EXPECT_EQ(probe_written_memory(fake_probe(0)), image);
}

TEST_F(Dispatch, NoArgumentsFromTooDeepADirectoryStartsNoDownload) {
    const std::string deep = "/" + std::string(300, 'd') + "/dapload";
    bool worked = true;
    EXPECT_EQ(run({deep}, &worked),
              "The program's directory is too long to hold defaultl.bin beside it; give the image path instead.\n");
    EXPECT_FALSE(worked);
    EXPECT_TRUE(fake_calls().empty());
}

TEST_F(Dispatch, DownloadFailureIsReportedAsNotDone) {
    fake_reset();  // no probe
    bool worked = true;
    EXPECT_EQ(run({"dapload", dir_.file("image.bin")}, &worked), "Error 259.Can not find cmsis dap device.\n");
    EXPECT_FALSE(worked);
}

}  // namespace
