// The real dapload binary against a probe that answers late or not at all
// (dapsim's --mute-after and --reply-delay), in real time with the real
// limits: 5 s for each request and reply of the writes and the read-back,
// 60 s for the finish reply. Each run ends by itself, within its limit
// plus a second, with the line that names the exchange; a probe that is
// slow but within the limits completes exactly; and a run killed while it
// waits leaves every line it printed, in a pipe and in a file. Images are
// tiny: the time goes into the waiting.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <cstdlib>

#include "tests/support/dapsim_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript.h"

namespace {

constexpr size_t IMAGE_SIZE = 300;  // writes of 128, 128 and 44, then the finish
constexpr double SLACK_SECONDS = 1;
const std::string LINK_LINES = link_lines("1-1:1.0");
const std::string NO_ANSWER_IN_5_S = ": the probe did not answer within 5 s.\n";

struct LimitRow {
    const char* name;
    std::vector<std::string> options;  // dapsim's fault
    bool read_back;                    // the read-back entry instead of a download
    size_t chunks_done;                // progress lines before the stop
    std::string stop;                  // the last line; empty: the job completes
    double waits_seconds;              // what the probe makes the run wait, at least
};
void PrintTo(const LimitRow& c, std::ostream* out) { *out << c.name; }

const LimitRow limit_rows[] = {
    {"mute_before_the_first_reply", {"--mute-after", "0"}, false, 0, "Write failed at 0x1b040000" + NO_ANSWER_IN_5_S,
     5},
    {"mute_mid_download", {"--mute-after", "1"}, false, 1, "Write failed at 0x1b040080" + NO_ANSWER_IN_5_S, 5},
    {"mute_at_the_finish", {"--mute-after", "3"}, false, 3, "Finish failed: the probe did not answer within 60 s.\n",
     60},
    {"mute_during_the_read_back", {"--mute-after", "5"}, true, 0, "Read failed at 0x1b040280" + NO_ANSWER_IN_5_S, 5},
    {"write_reply_2_s_late", {"--reply-delay", "2000:2"}, false, 3, "", 2},
    {"finish_6_s_late", {"--reply-delay", "6000:4"}, false, 3, "", 6},
};

// The command under bash's `time`, which reports on standard error how long
// the program itself ran, from its start to its exit: the emulated bus's
// own set-up, slow under a sanitizer, is left out of the figure.
std::vector<std::string> timed(const std::vector<std::string>& command) {
    std::vector<std::string> words = {"bash", "-c", "TIMEFORMAT=%R; time \"$@\"", "bash"};
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

// The seconds `time` reported: the last line of standard error.
double seconds_taken(const std::string& errors) {
    const size_t end = errors.find_last_not_of('\n');
    if (end == std::string::npos) return -1;
    const size_t start = errors.rfind('\n', end);
    return std::atof(errors.substr(start == std::string::npos ? 0 : start + 1).c_str());
}

class TimeLimit : public testing::TestWithParam<LimitRow> {};

TEST_P(TimeLimit, RunEndsByItselfWithinItsLimit) {
    const LimitRow& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(IMAGE_SIZE, 71);
    write_file(dir.file("image.bin"), image);
    const std::vector<std::string> words = dapsim_words(DAPSIM_BIN, c.options);
    const std::vector<std::string> command = c.read_back
                                                 ? std::vector<std::string>{READBACK_BIN, dir.file("back.bin")}
                                                 : std::vector<std::string>{DAPLOAD_BIN, dir.file("image.bin")};
    const DapsimRun run = run_dapsim(words, timed(command), c.waits_seconds + 30);

    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, c.stop.empty() ? 0 : 1) << run.result.errors;
    EXPECT_LT(run.result.seconds, c.waits_seconds + 10) << "dapsim's own part took long";
    const std::string progress = c.read_back ? "" : progress_lines(IMAGE_SIZE, c.chunks_done);
    EXPECT_EQ(run.result.output, LINK_LINES + progress + c.stop);
    const double took = seconds_taken(run.result.errors);
    EXPECT_GE(took, c.waits_seconds) << run.result.errors;
    EXPECT_LT(took, c.waits_seconds + SLACK_SECONDS) << run.result.errors;
    if (c.read_back) return;
    // The probe heard the finish only after the whole image.
    const bool finished = run.log.size() >= 7 && run.log.compare(run.log.size() - 7, 7, "finish\n") == 0;
    EXPECT_EQ(finished, c.chunks_done == 3) << run.log;
    if (c.stop.empty()) {
        EXPECT_EQ(run.log, download_log(IMAGE_SIZE));
        EXPECT_EQ(run.memory, image);
    }
}

INSTANTIATE_TEST_SUITE_P(Probes, TimeLimit, testing::ValuesIn(limit_rows), testing::PrintToStringParamName());

// Killed (SIGKILL, with dapsim) while it waits on the third reply, which a
// muted probe never sends: the lines of the two chunks that worked are in
// what the reader got, whether standard output was a pipe or a file.
struct KillRow {
    const char* name;
    bool to_file;
};
void PrintTo(const KillRow& c, std::ostream* out) { *out << c.name; }

class KilledWhileWaiting : public testing::TestWithParam<KillRow> {};

TEST_P(KilledWhileWaiting, KeepsEveryLinePrinted) {
    TempDir dir;
    write_file(dir.file("image.bin"), random_bytes(IMAGE_SIZE, 72));
    const std::string console = dir.file("console.txt");
    std::vector<std::string> command = {DAPLOAD_BIN, dir.file("image.bin")};
    if (GetParam().to_file) command = {"sh", "-c", "exec \"$0\" \"$1\" >\"$2\"", DAPLOAD_BIN, dir.file("image.bin"), console};
    constexpr double KILLED_AFTER_SECONDS = 3;  // well inside the 5 s the third write may wait
    const DapsimRun run = run_dapsim({DAPSIM_BIN, "--mute-after", "2"}, command, KILLED_AFTER_SECONDS);

    EXPECT_TRUE(run.result.timed_out) << "the run ended before it was killed: " << run.result.output;
    const std::string got = GetParam().to_file ? read_text_file(console) : run.result.output;
    EXPECT_EQ(got, LINK_LINES + progress_lines(IMAGE_SIZE, 2));
}

INSTANTIATE_TEST_SUITE_P(Outputs, KilledWhileWaiting, testing::Values(KillRow{"pipe", false}, KillRow{"file", true}),
                         testing::PrintToStringParamName());

}  // namespace
