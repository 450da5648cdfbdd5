// dapload on a terminal, as a user at it sees it: the pause after the job
// waits for a key only when standard input is the terminal, and every way
// out of it (a key, Ctrl-C, Ctrl-\, a kill, a closed window, Ctrl-Z and fg)
// leaves the terminal as it was, with the exit status the shell expects.
// Ctrl-C or a kill in the middle of a download ends the run at once, and
// the run after it loads its image whole. terminal_session plays the
// shell and the user.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dapsim_run.h"
#include "tests/support/temp_dir.h"

namespace {

using Facts = std::map<std::string, std::string>;

struct TerminalCase {
    const char* name;
    const char* scenario;                // terminal_session's
    std::vector<std::string> options;    // dapsim's
    Facts expected;                      // what terminal_session must report
    bool image_lands;
};
void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

Facts parse_facts(const std::string& text) {
    Facts facts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) facts[line.substr(0, space)] = line.substr(space + 1);
    }
    return facts;
}

class OnATerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(OnATerminal, EndsAsTheUserMeantAndGivesTheTerminalBack) {
    const TerminalCase& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(1000, 29);  // 8 chunks
    write_file(dir.file("image.bin"), image);
    const std::vector<std::string> dapsim = dapsim_words(DAPSIM_BIN, c.options);
    const DapsimRun run =
        run_dapsim(dapsim, {TERMINAL_SESSION_BIN, c.scenario, "--", DAPLOAD_BIN, dir.file("image.bin")}, 90);
    ASSERT_FALSE(run.result.timed_out);
    ASSERT_EQ(run.result.status, 0) << run.result.errors;
    const Facts facts = parse_facts(run.result.output);
    for (const auto& [name, value] : c.expected) {
        const auto found = facts.find(name);
        EXPECT_TRUE(found != facts.end() && found->second == value)
            << name << ": expected " << value << ", saw\n" << run.result.output << run.result.errors;
    }
    if (c.image_lands) {
        EXPECT_TRUE(run.memory == image) << run.memory.size() << " bytes in target memory";
        EXPECT_EQ(run.log.substr(run.log.size() - 7), "finish\n");
    }
}

// Exit statuses as the shell sees them: 128 + the signal.
const TerminalCase terminal_cases[] = {
    {"key_ends_the_pause", "key", {}, {{"prompt", "yes"}, {"waited", "yes"}, {"end", "exit 0"}, {"terminal", "same"}},
     true},
    {"ctrl_c_at_the_pause", "interrupt", {}, {{"end", "signal 2"}, {"terminal", "same"}}, true},
    {"ctrl_backslash_at_the_pause", "quit", {}, {{"end", "signal 3"}, {"terminal", "same"}}, true},
    {"sigterm_at_the_pause", "terminate", {}, {{"end", "signal 15"}, {"terminal", "same"}}, true},
    {"sighup_at_the_pause", "hangup", {}, {{"end", "signal 1"}, {"terminal", "same"}}, true},
    // Started under nohup: the hangup stays ignored, the pause waits on.
    {"sighup_ignored_at_the_start_stays_ignored",
     "hangup-ignored",
     {},
     {{"waited", "yes"}, {"end", "exit 0"}, {"terminal", "same"}},
     true},
    {"ctrl_z_then_fg_then_a_key",
     "stop",
     {},
     {{"stopped", "same"}, {"resumed", "yes"}, {"waited", "yes"}, {"end", "exit 0"}, {"terminal", "same"}},
     true},
    // The pause asks the terminal the keys come from: `dapload app.bin | tee log` still pauses.
    {"output_into_a_pipe_still_pauses", "output-to-pipe", {}, {{"prompt", "yes"}, {"waited", "yes"}, {"end", "exit 0"}},
     true},
    // ... and `dapload app.bin < /dev/null` on a terminal never waits.
    {"input_not_a_terminal_never_pauses", "input-not-terminal", {}, {{"prompt", "no"}, {"end", "exit 0"}}, true},
    // A failed job pauses too, so that its message can be read.
    {"failed_job_pauses_too",
     "key",
     {"--probes", "0"},
     {{"prompt", "yes"}, {"waited", "yes"}, {"end", "exit 1"}, {"terminal", "same"}},
     false},
    // The fourth chunk's reply comes 1 s late: the signal meets the run waiting for it.
    {"ctrl_c_mid_download_then_a_whole_run",
     "interrupt-download",
     {"--reply-delay", "1000:4"},
     {{"quick", "yes"}, {"end", "signal 2"}, {"terminal", "same"}, {"again", "exit 0"}},
     true},
    {"sigterm_mid_download_then_a_whole_run",
     "terminate-download",
     {"--reply-delay", "1000:4"},
     {{"quick", "yes"}, {"end", "signal 15"}, {"terminal", "same"}, {"again", "exit 0"}},
     true},
};

INSTANTIATE_TEST_SUITE_P(Rows, OnATerminal, testing::ValuesIn(terminal_cases), testing::PrintToStringParamName());

}  // namespace
