// Who reads the console never decides what reaches the target: a reader
// that leaves early (`| head -n 3`, `| grep -m1`, a log pipe that closes)
// leaves the job to run to its end, and the exit status is the job's.
// The program is started as a user's shell starts it, SIGPIPE at its
// default action, which the harnesses themselves must hand on.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dapsim_run.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t IMAGE_SIZE = 20000;  // 157 chunks, the last one 32 bytes

struct ReaderCase {
    const char* name;
    int lines;  // the reader leaves after this many; 0: before the first
    std::vector<std::string> options;
    int status;
    bool image_lands;
};
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

size_t count_lines(const std::string& text, const std::string& start) {
    size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
}

class ReaderLeavesEarly : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderLeavesEarly, TheJobRunsToItsEnd) {
    const ReaderCase& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(IMAGE_SIZE, 23);
    write_file(dir.file("image.bin"), image);
    const std::vector<std::string> dapsim = dapsim_words(DAPSIM_BIN, c.options);
    const DapsimRun run = run_dapsim_reader_leaves(dapsim, {DAPLOAD_BIN, dir.file("image.bin")}, c.lines, 60);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, c.status) << "141 is SIGPIPE: the reader decided\n" << run.result.errors;
    if (c.image_lands) {
        EXPECT_TRUE(run.memory == image) << run.memory.size() << " bytes in target memory";
        EXPECT_EQ(count_lines(run.log, "write "), (IMAGE_SIZE + 127) / 128);
        EXPECT_EQ(count_lines(run.log, "finish"), 1u) << run.log;
    } else {
        EXPECT_EQ(count_lines(run.log, "finish"), 0u) << "a failed download must not be started";
    }
    // The reader had its lines (a read may take a few more) before it left.
    EXPECT_GE(count_lines(run.result.output, ""), static_cast<size_t>(c.lines)) << run.result.output;
    if (c.lines == 0) {
        EXPECT_EQ(run.result.output, "");
    }
}

const ReaderCase reader_cases[] = {
    {"gone_before_the_first_line", 0, {}, 0, true},
    {"after_one_line", 1, {}, 0, true},
    {"after_three_lines", 3, {}, 0, true},
    // The job's own failure is still told by the status, not hidden by the reader's.
    {"job_fails_after_the_reader_left", 1, {"--unplug-after", "5"}, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReaderLeavesEarly, testing::ValuesIn(reader_cases),
                         testing::PrintToStringParamName());

// /proc/self/status of a program as the harness starts it.
std::string status_field(const std::string& status, const std::string& field) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    }
    return "missing";
}

// The harness process ignores SIGPIPE and blocks a signal of its own, as
// umockdev and many test runners do; the program must see neither.
TEST(Harness, StartsTheProgramWithDefaultSignalsAndNoneBlocked) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &usr1, &old_mask);

    const std::vector<std::string> show = {"cat", "/proc/self/status"};
    std::vector<std::string> under_dapsim = {DAPSIM_BIN, "--"};
    under_dapsim.insert(under_dapsim.end(), show.begin(), show.end());
    for (const auto& command : {show, under_dapsim}) {
        const ProcessResult run = run_process(command, 30);
        EXPECT_EQ(run.status, 0) << command[0] << ": " << run.errors;
        for (const char* field : {"SigIgn", "SigBlk"}) {
            EXPECT_EQ(status_field(run.output, field), "\t0000000000000000") << command[0] << " " << field;
        }
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
}

}  // namespace
