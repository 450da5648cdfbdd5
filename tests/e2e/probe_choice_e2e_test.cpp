// Choosing one probe among several with DAPLOAD_PROBE, through the real
// libusb stack: by serial number, device path or port; every probe listed
// when the word names none, the matches listed when it names several; the
// transcript of a run with the chosen probe alone. Then runs on several
// probes at once, each with its own image, and two runs on one probe.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/dapsim_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript.h"

namespace {

constexpr size_t IMAGE_SIZE = 300;

struct ChoiceRow {
    const char* name;
    std::vector<std::string> options;  // dapsim's
    const char* probe;                 // DAPLOAD_PROBE; nullptr: unset
    int status;
    std::string console;               // the whole transcript
    bool loads;                        // the image lands and the finish is sent
};
void PrintTo(const ChoiceRow& c, std::ostream* out) { *out << c.name; }

std::string chosen(const std::string& path) {
    return link_lines(path) + progress_lines(IMAGE_SIZE);
}

const std::string THREE_LISTED = "  serial DAPSIM1001, path 1-1:1.0\n"
                                 "  serial DAPSIM1002, path 1-2:1.0\n"
                                 "  serial DAPSIM1003, path 1-3:1.0\n";

const ChoiceRow choice_rows[] = {
    {"unset_takes_the_last", {"--probes", "3"}, nullptr, 0,
     path_line("1-1:1.0") + path_line("1-2:1.0") + chosen("1-3:1.0"), true},
    {"empty_takes_the_last", {"--probes", "3"}, "", 0,
     path_line("1-1:1.0") + path_line("1-2:1.0") + chosen("1-3:1.0"), true},
    {"serial", {"--probes", "3"}, "DAPSIM1002", 0, chosen("1-2:1.0"), true},
    {"path", {"--probes", "3"}, "1-1:1.0", 0, chosen("1-1:1.0"), true},
    {"port", {"--probes", "3"}, "1-2", 0, chosen("1-2:1.0"), true},
    {"port_behind_a_hub", {"--foreign", "--probes", "3"}, "1-4.1", 0, chosen("1-4.1:1.0"), true},
    {"serial_of_a_composite_probe", {"--composite", "--probes", "2"}, "DAPSIM1001", 0, chosen("1-1:1.1"), true},
    // A serial is matched exactly, case and all; a path off Windows too.
    {"serial_in_other_case", {"--probes", "3"}, "dapsim1002", 1,
     "DAPLOAD_PROBE=dapsim1002 matches no probe present (by serial number, path or port):\n" + THREE_LISTED, false},
    {"no_match_lists_every_probe", {"--probes", "3"}, "1-9", 1,
     "DAPLOAD_PROBE=1-9 matches no probe present (by serial number, path or port):\n" + THREE_LISTED, false},
    {"no_serial_is_listed_as_such", {"--probes", "2", "--serial", ""}, "X", 1,
     "DAPLOAD_PROBE=X matches no probe present (by serial number, path or port):\n"
     "  no serial, path 1-1:1.0\n  serial DAPSIM1002, path 1-2:1.0\n",
     false},
    {"equal_serials_refused", {"--probes", "3", "--serial", "CLONE", "--serial", "OTHER", "--serial", "CLONE"}, "CLONE",
     1,
     "DAPLOAD_PROBE=CLONE matches 2 probes; choose one by its path or port:\n"
     "  path 1-1:1.0, port 1-1\n  path 1-3:1.0, port 1-3\n",
     false},
    {"equal_serials_chosen_by_port", {"--probes", "2", "--serial", "CLONE", "--serial", "CLONE"}, "1-2", 0,
     chosen("1-2:1.0"), true},
    {"no_probe_at_all", {"--probes", "0"}, "DAPSIM1001", 1, "Error 259.Can not find cmsis dap device.\n", false},
};

class ProbeChoice : public testing::TestWithParam<ChoiceRow> {};

TEST_P(ProbeChoice, OpensTheProbeNamedAndNoOther) {
    const ChoiceRow& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(IMAGE_SIZE, 31);
    write_file(dir.file("image.bin"), image);
    std::vector<std::string> command = {DAPLOAD_BIN, dir.file("image.bin")};
    if (c.probe != nullptr) command.insert(command.begin(), {"env", std::string("DAPLOAD_PROBE=") + c.probe});
    const DapsimRun run = run_dapsim(dapsim_words(DAPSIM_BIN, c.options), command, 30);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, c.status) << run.result.errors;
    EXPECT_EQ(run.result.output, c.console);
    if (c.loads) {
        EXPECT_EQ(run.log, download_log(IMAGE_SIZE));
        EXPECT_TRUE(run.memory == image);
    } else {
        EXPECT_EQ(run.log, "") << "a probe was opened and used";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProbeChoice, testing::ValuesIn(choice_rows), testing::PrintToStringParamName());

// A shell under dapsim starts the runs at once, each choosing its probe by
// port, waits for them, then reads each probe's memory back the same way.
// Its output: per run, "status N" then the transcript.
std::string parallel_script(int runs, bool same_probe) {
    std::string script = "cd \"$1\"; dapload=\"$2\"; readback=\"$3\"\n";
    for (int i = 1; i <= runs; ++i) {
        const std::string port = same_probe ? "1-1" : "1-" + std::to_string(i);
        script += "DAPLOAD_PROBE=" + port + " \"$dapload\" image" + std::to_string(i) + ".bin > out" +
                  std::to_string(i) + " 2>&1 & pid" + std::to_string(i) + "=$!\n";
    }
    for (int i = 1; i <= runs; ++i) {
        const std::string n = std::to_string(i);
        script += "wait $pid" + n + "; echo \"status $?\"; cat out" + n + "\n";
    }
    for (int i = 1; i <= (same_probe ? 1 : runs); ++i) {
        const std::string n = std::to_string(i);
        script += "DAPLOAD_PROBE=1-" + n + " \"$readback\" back" + n + ".bin > /dev/null || echo \"read-back " + n +
                  " failed\"\n";
    }
    return script;
}

std::vector<uint8_t> head_of(const std::vector<uint8_t>& bytes, size_t size) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size()))};
}

class ParallelRuns : public testing::TestWithParam<int> {};

TEST_P(ParallelRuns, EachProbeHoldsItsOwnImage) {
    const int runs = GetParam();
    TempDir dir;
    std::vector<std::vector<uint8_t>> images;
    std::string expected;
    for (int i = 1; i <= runs; ++i) {
        images.push_back(random_bytes(3000 + 128 * static_cast<size_t>(i), 40 + static_cast<uint32_t>(i)));
        write_file(dir.file("image" + std::to_string(i) + ".bin"), images.back());
        const std::string path = "1-" + std::to_string(i) + ":1.0";
        expected += "status 0\n" + link_lines(path) + progress_lines(images.back().size());
    }
    const ProcessResult run =
        run_process({DAPSIM_BIN, "--probes", std::to_string(runs), "--", "sh", "-c", parallel_script(runs, false), "sh",
                     dir.path, DAPLOAD_BIN, READBACK_BIN},
                    120);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, expected);
    for (int i = 1; i <= runs; ++i) {
        const std::vector<uint8_t>& image = images[static_cast<size_t>(i - 1)];
        EXPECT_TRUE(head_of(read_file(dir.file("back" + std::to_string(i) + ".bin")), image.size()) == image)
            << "probe " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ParallelRuns, testing::Values(2, 4));

// Two runs choose one probe at once: one loads its image whole, the other
// finds the probe in use, and the probe holds the one image unmixed.
TEST(ParallelRuns, SameProbeTwiceLoadsOneImageWhole) {
    TempDir dir;
    const std::vector<uint8_t> first = random_bytes(20000, 51);
    const std::vector<uint8_t> second = random_bytes(20000, 52);
    write_file(dir.file("image1.bin"), first);
    write_file(dir.file("image2.bin"), second);
    const ProcessResult run = run_process(
        {DAPSIM_BIN, "--", "sh", "-c", parallel_script(2, true), "sh", dir.path, DAPLOAD_BIN, READBACK_BIN}, 120);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::string loaded = link_lines("1-1:1.0") + progress_lines(20000);
    const std::string busy = path_line("1-1:1.0") + "WinUsb_Initialize Error 170.\n" +
                             "The probe is in use: another program (a debugger, OpenOCD, pyOCD, a GDB server) holds its"
                             " interface. Stop it, then run dapload again.\n";
    const bool first_won = run.output == "status 0\n" + loaded + "status 1\n" + busy;
    const bool second_won = run.output == "status 1\n" + busy + "status 0\n" + loaded;
    EXPECT_TRUE(first_won || second_won) << run.output;
    const std::vector<uint8_t> memory = head_of(read_file(dir.file("back1.bin")), first.size());
    EXPECT_TRUE(memory == (first_won ? first : second)) << "the probe does not hold the winner's image whole";
}

}  // namespace
