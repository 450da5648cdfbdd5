// The dispatcher over the fake platform: which action each command line
// starts, what it is given, and that nothing else happens. The download
// forms run the real device job, so the image that reaches target memory
// shows which path was chosen.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/cli.h"
#include "link/hints.h"
#include "tests/support/fake_platform_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Every test here passes a word list through the fixture's run, which turns it into an argv, calls
// dispatch and hands back the console text and the reported flag. The tests then look for side
// effects in two places: the output file in the fixture's temporary directory, and the fake
// platform's call record or probe memory. The fake platform is shared state outside the fixture,
// so a test that needs a different bus resets it and adds its probe before calling run. Three
// tables drive the conversions, the ignored word counts and the reported outcomes; the single
// tests cover the download forms.
const std::string WORDS = "int data[] = {\n/*00000000*/\t\t0x04030201,0x08070605,};\n";
const std::string BYTES =
    "__root static const unsigned char data[128*1024] @0x1b040000 = {\n/*00000000*/\t\t0x01,0x02,0x03,0x04,0x05,"
    "0x06,0x07,0x08,\n/*00000008*/\t\t0x09,0x0a,};\n";
// Expected for an element size other than 1 or 4: the output file is still created and holds just
// the closing line. That differs from an unknown keyword, which creates no file.
const std::string CLOSING_ONLY = "};\n";
// Ten bytes make two whole 32-bit words and two bytes over. WORDS shows 1, 2, 3, 4 as the
// little-endian 0x04030201 and has nothing for the trailing 9 and 10. BYTES holds all ten, eight
// to a row, so its second row is labelled with offset 8.
const std::vector<uint8_t> INPUT = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

class Dispatch : public FakePlatformTest {
protected:
    void SetUp() override {
        FakePlatformTest::SetUp();
        // The conversion tests get a probe too, so an empty call record there means the command
        // never looked for a device, not that none was plugged in.
        fake_add_probe();
        write_file(dir_.file("in.bin"), INPUT);
    }

    // Runs the words (the program's own path first) and returns the console;
    // *worked gets what the dispatcher reported.
    std::string run(std::vector<std::string> words, bool* worked = nullptr) {
        // The pointers lead into the strings of words, which is this call's own copy and must not
        // be resized once they are taken. The closing null matches the C rule that argv[argc] is
        // null, and it is not counted in argc.
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        bool result = false;
        // console_of returns the captured text, so the dispatcher's result comes out through the
        // captured reference.
        const std::string console = console_of([&] { result = dispatch(static_cast<int>(words.size()), argv.data()); });
        if (worked) *worked = result;
        return console;
    }

    std::string in() const { return dir_.file("in.bin"); }
    // Just a path; nothing here creates the file, so its existence after a run shows that the
    // dispatcher wrote it.
    std::string out() const { return dir_.file("out.c"); }

    // GoogleTest builds a new fixture object for each test, so an output file from one case cannot
    // satisfy the next.
    TempDir dir_;
};

struct ConvertCase {
    const char* name;
    std::string keyword;
    std::string size;
    std::string expected;  // empty: no output file at all
};
// GoogleTest finds this by argument-dependent lookup, and PrintToStringParamName builds the test's
// name from it. Case names must therefore be unique within a table and use only letters, digits
// and underscores.
void PrintTo(const ConvertCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds the parameter without a second testing::Test base, which TestWithParam
// would bring in beside the one Dispatch already has.
class DispatchConvert : public Dispatch, public testing::WithParamInterface<ConvertCase> {};

// An unusable size and an unknown keyword still count as worked and print nothing; the rows differ
// only in what is written.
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

// With base 0 a leading 0 selects octal, so "04" is 4, but "08" stops at the 8 and yields 0.
// "4abc" keeps its leading 4. Wrapped to 32 bits, both 4294967297 and -4294967295 would become 1
// and wrongly select the byte form.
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
    // IN and OUT stand for the fixture's paths, which do not exist yet when the table is built;
    // the test body swaps them in.
    std::vector<std::string> arguments;
};
void PrintTo(const IgnoredCase& c, std::ostream* out) { *out << c.name; }

class DispatchIgnored : public Dispatch, public testing::WithParamInterface<IgnoredCase> {};

// Counting the program's own path, these rows have 3, 4 or 6 words. The counts that start an
// action are 1, 2 and 5.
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
    // The device's own lines come before the progress lines, so the text is searched for rather
    // than compared whole.
    EXPECT_NE(console.find("0,1000 bytes left.\n"), std::string::npos) << console;
    EXPECT_EQ(probe_written_memory(fake_probe(0)), image);
}

// A keyword alone is an image path: only the five-word form has keywords.
TEST_F(Dispatch, OneKeywordArgumentIsAnImagePath) {
    for (const char* keyword : {"b2c", "c"}) {
        SCOPED_TRACE(keyword);
        // Without the reset, fake_probe(0) would still be the first keyword's probe in the second
        // pass.
        fake_reset();
        fake_add_probe();
        // The seed is the keyword's first letter, so the two passes use different images.
        const std::vector<uint8_t> image = random_bytes(50, static_cast<uint32_t>(keyword[0]));
        write_file(dir_.file(keyword), image);
        // The keyword is passed as a bare relative name, which resolves only from inside the
        // temporary directory. The working directory belongs to the whole process, so it is
        // restored before the memory check.
        const std::string cwd = std::filesystem::current_path().string();
        ASSERT_EQ(chdir(dir_.path.c_str()), 0);
        run({"dapload", keyword});
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        EXPECT_EQ(probe_written_memory(fake_probe(0)), image);
    }
}

// No dapload file is created: only the directory part of the program's path matters. The 129 bytes
// need one full 128-byte chunk and a second of one byte.
TEST_F(Dispatch, NoArgumentsDownloadsDefaultImageBesideTheProgram) {
    const std::vector<uint8_t> image = random_bytes(129, 4);
    write_file(dir_.file("defaultl.bin"), image);
    run({dir_.file("dapload")});
    EXPECT_EQ(probe_written_memory(fake_probe(0)), image);
}

// The directory part is 302 bytes; with the 12 of "defaultl.bin" and the terminator that makes
// 315, over the 260-byte buffer.
TEST_F(Dispatch, NoArgumentsFromTooDeepADirectoryStartsNoDownload) {
    const std::string deep = "/" + std::string(300, 'd') + "/dapload";
    bool worked = true;
    EXPECT_EQ(run({deep}, &worked),
              "The program's directory is too long to hold defaultl.bin beside it; give the image path instead.\n");
    EXPECT_FALSE(worked);
    EXPECT_TRUE(fake_calls().empty());
}

// What each command line reports, which main turns into the exit status:
// done whenever the action did its work or there was none, not done
// whenever it printed a failure. The console's end shows which one it met.
struct OutcomeCase {
    const char* name;
    std::function<void()> arrange;  // on top of one default probe
    std::vector<std::string> words;  // after the program's path; IN, OUT, IMAGE, BIG, MISSING are files
    bool worked;
    // Compared with the end of the console only, since device lines may come first. An empty
    // string matches any console, so those rows check the flag alone.
    std::string console_end;
};
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class DispatchOutcome : public Dispatch, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(DispatchOutcome, ReportsWhetherTheActionDidItsWork) {
    const OutcomeCase& c = GetParam();
    write_file(dir_.file("image.bin"), {1, 2, 3});
    // 131073 is 128*1024 + 1, one byte more than the array the byte form declares. The word form's
    // array has no fixed size, so the same input converts there.
    write_file(dir_.file("big.bin"), std::vector<uint8_t>(131073, 0x5A));
    // Runs after SetUp has added the default probe, so a row can inject a fault into that probe or
    // replace it.
    c.arrange();
    std::vector<std::string> words = {dir_.file("dapload")};
    for (const std::string& word : c.words) {
        words.push_back(word == "IN"        ? in()
                        : word == "OUT"     ? out()
                        : word == "IMAGE"   ? dir_.file("image.bin")
                        : word == "BIG"     ? dir_.file("big.bin")
                        : word == "MISSING" ? dir_.file("missing.bin")
                                            : word);
    }
    // Starts as the opposite of the expected value, so a flag that was never set fails the test.
    bool worked = !c.worked;
    const std::string console = run(words, &worked);
    EXPECT_EQ(worked, c.worked) << console;
    // Must stop the test here: with a shorter console the subtraction below would wrap round and
    // substr would throw.
    ASSERT_GE(console.size(), c.console_end.size()) << console;
    EXPECT_EQ(console.substr(console.size() - c.console_end.size()), c.console_end) << console;
}

const WINUSB_PIPE_INFORMATION BULK_OUT = {UsbdPipeTypeBulk, 0x01, 512, 0};
// Bit 7 of the address marks the IN direction. Paired with BULK_OUT this gives a probe that has an
// IN pipe, but not a bulk one.
const WINUSB_PIPE_INFORMATION INTERRUPT_IN = {UsbdPipeTypeInterrupt, 0x81, 64, 1};

// Resets first because adding a probe alone would leave the default one on the bus beside it.
void replace_probe(const std::function<void(FakeProbeConfig&)>& change) {
    fake_reset();
    FakeProbeConfig probe;
    change(probe);
    fake_add_probe(probe);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchOutcome,
    testing::Values(
        OutcomeCase{"download_done", [] {}, {"IMAGE"}, true, "0,3 bytes left.\n"},
        OutcomeCase{"no_arguments_without_default_image", [] {}, {}, false, "File open error.\n"},
        OutcomeCase{"no_probe", [] { fake_reset(); }, {"IMAGE"}, false, "Can not find cmsis dap device.\n"},
        OutcomeCase{"class_query_fails", [] { fake_fail_call("SetupDiGetClassDevsW", 1, 13); }, {"IMAGE"}, false,
                    "Error SetupDiGetClassDevs: 13.\nCan not find cmsis dap device.\n"},
        OutcomeCase{"enumeration_fails", [] { fake_fail_call("SetupDiEnumDeviceInterfaces", 1, 87); }, {"IMAGE"},
                    false, "Error SetupDiEnumDeviceInterfaces: 87.\n"},
        OutcomeCase{"access_denied", [] { replace_probe([](FakeProbeConfig& p) { p.open_error = ERROR_ACCESS_DENIED; }); },
                    {"IMAGE"}, false, std::string("Error 5.") + open_failure_end(ERROR_ACCESS_DENIED)},
        OutcomeCase{"set_release_refused", [] { fake_fail_call("SetupDiDestroyDeviceInfoList", 1, 6, true); },
                    {"IMAGE"}, true, "0,3 bytes left.\n"},
        OutcomeCase{"initialize_fails", [] { fake_fail_call("WinUsb_Initialize", 1, ERROR_BUSY); }, {"IMAGE"}, false,
                    std::string("WinUsb_Initialize Error 170.") + initialize_failure_end(ERROR_BUSY)},
        OutcomeCase{"speed_fails", [] { fake_fail_call("WinUsb_QueryDeviceInformation", 1, 31); }, {"IMAGE"}, false,
                    "Error getting device speed: 31.\n"},
        OutcomeCase{"pipes_missing",
                    [] { replace_probe([](FakeProbeConfig& p) { p.endpoints = {BULK_OUT, INTERRUPT_IN}; }); },
                    {"IMAGE"}, false, "No bulk IN and bulk OUT pipe on endpoints 0 and 1; nothing sent.\n"},
        // The one failure that prints nothing of its own: the walk gives up.
        OutcomeCase{"pipe_query_fails", [] { fake_fail_call("WinUsb_QueryPipe", 2, 31); }, {"IMAGE"}, false,
                    "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n"},
        OutcomeCase{"missing_image", [] {}, {"MISSING"}, false, "File open error.\n"},
        OutcomeCase{"write_fails", [] { fake_fail_call("WinUsb_WritePipe", 1, 31); }, {"IMAGE"}, false,
                    "Write failed at 0x1b040000.\n"},
        OutcomeCase{"finish_fails", [] { fake_fail_call("WinUsb_WritePipe", 2, 31); }, {"IMAGE"}, false,
                    "0,3 bytes left.\nFinish failed.\n"},
        OutcomeCase{"unplugged", [] { fake_probe(0).faults.unplug_from = 2; }, {"IMAGE"}, false,
                    "Finish failed.\n"},
        OutcomeCase{"b2c_done", [] {}, {"b2c", "IN", "OUT", "1"}, true, ""},
        OutcomeCase{"b2c_unknown_size_writes_the_closing", [] {}, {"b2c", "IN", "OUT", "7"}, true, ""},
        OutcomeCase{"b2c_missing_input", [] {}, {"b2c", "MISSING", "OUT", "4"}, false, "File open error.\n"},
        OutcomeCase{"b2c_bytes_over_the_array", [] {}, {"b2c", "BIG", "OUT", "1"}, false, " is left as it was.\n"},
        OutcomeCase{"b2c_words_of_the_same_input", [] {}, {"b2c", "BIG", "OUT", "4"}, true, ""},
        OutcomeCase{"c_done", [] {}, {"c", "IN", "OUT", "0x10"}, true, ""},
        OutcomeCase{"c_bad_tag", [] {}, {"c", "IN", "OUT", "tag"}, false,
                    "(give it in decimal, in hex as 0x..., or in octal with a leading 0).\n"},
        OutcomeCase{"c_missing_input", [] {}, {"c", "MISSING", "OUT", "1"}, false, "fopen error.\n"},
        OutcomeCase{"unknown_keyword", [] {}, {"x2c", "IN", "OUT", "4"}, true, ""},
        OutcomeCase{"wrong_word_count", [] {}, {"b2c", "MISSING", "OUT"}, true, ""}),
    testing::PrintToStringParamName());

}  // namespace
