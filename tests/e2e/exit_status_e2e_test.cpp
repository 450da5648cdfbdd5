// The exit status of the real dapload binary, one command line per row,
// under dapsim: 0 when the command did its work or had none to do, 1
// whenever it printed a failure. The console's end shows the failure met.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/dapsim_run.h"
#include "tests/support/temp_dir.h"

namespace {

struct ExitCase {
    const char* name;
    std::vector<std::string> options;  // dapsim's
    std::vector<std::string> words;    // dapload's; IN, OUT, IMAGE, BIG, MISSING are files
    int status;
    std::string console_end;
};
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class ExitStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, SaysWhetherTheCommandDidItsWork) {
    const ExitCase& c = GetParam();
    TempDir dir;
    write_file(dir.file("in.bin"), random_bytes(300, 8));
    write_file(dir.file("image.bin"), random_bytes(300, 9));
    write_file(dir.file("big.bin"), random_bytes(131073, 10));
    std::vector<std::string> command = {DAPLOAD_BIN};
    for (const std::string& word : c.words) {
        command.push_back(word == "IN"        ? dir.file("in.bin")
                          : word == "OUT"     ? dir.file("out.txt")
                          : word == "IMAGE"   ? dir.file("image.bin")
                          : word == "BIG"     ? dir.file("big.bin")
                          : word == "MISSING" ? dir.file("missing.bin")
                                              : word);
    }
    const std::vector<std::string> words = dapsim_words(DAPSIM_BIN, c.options);
    const DapsimRun run = run_dapsim(words, command, 30);
    const std::string& console = run.result.output;
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, c.status) << console << run.result.errors;
    ASSERT_GE(console.size(), c.console_end.size()) << console;
    EXPECT_EQ(console.substr(console.size() - c.console_end.size()), c.console_end) << console;
}

const ExitCase exit_cases[] = {
    {"download_done", {}, {"IMAGE"}, 0, "2,44 bytes left.\n"},
    {"no_probe", {"--probes", "0"}, {"IMAGE"}, 1, "Error 259.Can not find cmsis dap device.\n"},
    {"missing_image", {}, {"MISSING"}, 1, "File open error.\n"},
    // Unplugged before the first chunk: the drain finds the probe, its first
    // request finds it gone.
    {"gone_before_the_first_chunk", {"--unplug-after", "0"}, {"IMAGE"}, 1, "Write failed at 0x1b040000.\n"},
    // Unplugged after the first chunk: the second one fails.
    {"transfer_fails", {"--unplug-after", "1"}, {"IMAGE"}, 1, "Write failed at 0x1b040080.\n"},
    // Unplugged after the three chunks: only the finish is lost.
    {"finish_fails", {"--unplug-after", "3"}, {"IMAGE"}, 1, "2,44 bytes left.\nFinish failed.\n"},
    // Halted endpoints stall every transfer: 31, as WinUSB reports a stall.
    {"stalled_while_draining", {"--stall-after", "0"}, {"IMAGE"}, 1, "Error draining the IN pipe: 31.\n"},
    {"stalled_after_a_chunk", {"--stall-after", "1"}, {"IMAGE"}, 1, "0,300 bytes left.\nWrite failed at 0x1b040080.\n"},
    {"b2c_words_done", {}, {"b2c", "BIG", "OUT", "4"}, 0, ""},
    {"b2c_bytes_done", {}, {"b2c", "IN", "OUT", "1"}, 0, ""},
    {"b2c_bytes_over_the_array", {}, {"b2c", "BIG", "OUT", "1"}, 1, " is left as it was.\n"},
    {"b2c_missing_input", {}, {"b2c", "MISSING", "OUT", "4"}, 1, "File open error.\n"},
    {"c_done", {}, {"c", "IN", "OUT", "7"}, 0, ""},
    {"c_bad_tag", {}, {"c", "IN", "OUT", "0x100000000"}, 1,
     "does not fit in 32 bits; it must lie between 0 and 0xFFFFFFFF.\n"},
    {"c_missing_input", {}, {"c", "MISSING", "OUT", "7"}, 1, "fopen error.\n"},
    {"unknown_keyword", {}, {"x2c", "IN", "OUT", "4"}, 0, ""},
    {"wrong_word_count", {}, {"b2c", "IN", "OUT"}, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, ExitStatus, testing::ValuesIn(exit_cases), testing::PrintToStringParamName());

}  // namespace
