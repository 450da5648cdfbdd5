// The real dapload binary against a probe whose firmware lacks a vendor
// command (dapsim's --invalid-command): the stop's line, then the line that
// names the command, nothing after them, exit status 1, and in the probe's
// log nothing after the command it lacked, so no finish after a refused
// write.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/dapsim_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript.h"

namespace {

constexpr size_t IMAGE_SIZE = 300;  // writes of 128, 128 and 44, then the finish
const std::string FULL_SPEED_LINE = "Device speed: 1 (Full speed).\n";

struct LackingRow {
    const char* name;
    std::vector<std::string> options;  // dapsim's
    bool read_back;                    // the read-back entry instead of a download
    std::string console;               // all of it
    std::string log;
    size_t stored;  // bytes of the image in target memory
};
void PrintTo(const LackingRow& c, std::ostream* out) { *out << c.name; }

const LackingRow lacking_rows[] = {
    {"write", {"--invalid-command", "0x95"}, false,
     link_lines("1-1:1.0") + "Write failed at 0x1b040000.\n" + not_implemented_line(0x95), "invalid 0x95\n", 0},
    {"finish", {"--invalid-command", "0x96"}, false,
     link_lines("1-1:1.0") + progress_lines(IMAGE_SIZE) + "Finish failed.\n" + not_implemented_line(0x96),
     write_log(IMAGE_SIZE) + "invalid 0x96\n", IMAGE_SIZE},
    // Lacking the finish too, the firmware is never asked for it.
    {"write_and_finish", {"--invalid-command", "0x96", "--invalid-command", "149"}, false,
     link_lines("1-1:1.0") + "Write failed at 0x1b040000.\n" + not_implemented_line(0x95), "invalid 0x95\n", 0},
    // Three bytes where the read asked for 131; at full speed a short packet.
    {"read", {"--invalid-command", "0x94"}, true,
     link_lines("1-1:1.0") + "Read failed at 0x1b040000.\n" + not_implemented_line(0x94), "invalid 0x94\n", 0},
    {"read_full_speed", {"--invalid-command", "0x94", "--speed", "full"}, true,
     link_lines("1-1:1.0", FULL_SPEED_LINE) + "Read failed at 0x1b040000.\n" + not_implemented_line(0x94),
     "invalid 0x94\n", 0},
    // The log is the second probe's, the one dapload used.
    {"write_second_of_two_probes", {"--invalid-command", "0x95", "--probes", "2"}, false,
     path_line("1-1:1.0") + link_lines("1-2:1.0") + "Write failed at 0x1b040000.\n" + not_implemented_line(0x95),
     "invalid 0x95\n", 0},
};

class LackingFirmware : public testing::TestWithParam<LackingRow> {};

TEST_P(LackingFirmware, NamesTheCommandAndStops) {
    const LackingRow& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(IMAGE_SIZE, 73);
    write_file(dir.file("image.bin"), image);
    const std::vector<std::string> words = dapsim_words(DAPSIM_BIN, c.options);
    const std::vector<std::string> command = c.read_back
                                                 ? std::vector<std::string>{READBACK_BIN, dir.file("back.bin")}
                                                 : std::vector<std::string>{DAPLOAD_BIN, dir.file("image.bin")};
    const DapsimRun run = run_dapsim(words, command, 30);

    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, 1) << run.result.errors;
    EXPECT_EQ(run.result.output, c.console);
    EXPECT_EQ(run.log, c.log);
    EXPECT_EQ(run.memory, std::vector<uint8_t>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.stored)));
    if (c.read_back) {
        EXPECT_TRUE(read_file(dir.file("back.bin")).empty()) << "the read-back file holds nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LackingFirmware, testing::ValuesIn(lacking_rows), testing::PrintToStringParamName());

}  // namespace
