// DAPLOAD_VERIFY with the real binary under dapsim: the values it takes,
// the read-back that covers exactly the image before the finish, and a
// target that does not hold the image (a stuck cell, a firmware without
// the read command), after which no finish is sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/dapsim_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript.h"

namespace {

constexpr uint32_t BASE = 0x1B040000u;

std::string reads_log(size_t size) {
    std::string log;
    for (size_t offset = 0; offset < size; offset += 128) {
        char line[48];
        std::snprintf(line, sizeof line, "read 0x%08x %zu\n", BASE + static_cast<uint32_t>(offset),
                      std::min<size_t>(128, size - offset));
        log += line;
    }
    return log;
}

std::string verify_failed(uint32_t offset) {
    char line[48];
    std::snprintf(line, sizeof line, "Verify failed at 0x%08x.\n", BASE + offset);
    return line;
}

struct VerifyRow {
    const char* name;
    const char* value;  // DAPLOAD_VERIFY; nullptr: unset
    size_t size;
    std::vector<std::string> options;  // dapsim's
    int status;
    std::string console_end;  // after the download's own lines; "" for a plain download
    std::string log_end;      // after the writes
};
void PrintTo(const VerifyRow& c, std::ostream* out) { *out << c.name; }

std::string verified(size_t size) {
    return "Verified " + std::to_string(size) + " bytes.\n";
}

const std::string BAD_VALUE_END = " is not a value it takes: 1, yes, true or on to verify the download; 0, no, false,"
                                  " off or empty not to.\n";

const VerifyRow verify_rows[] = {
    // Off: the download as without the variable, every line and byte.
    {"unset", nullptr, 300, {}, 0, "", "finish\n"},
    {"empty", "", 300, {}, 0, "", "finish\n"},
    {"zero", "0", 300, {}, 0, "", "finish\n"},
    {"no_in_capitals", "NO", 300, {}, 0, "", "finish\n"},
    {"off", "Off", 300, {}, 0, "", "finish\n"},
    // On: read back before the finish, exactly the image's bytes.
    {"one", "1", 300, {}, 0, verified(300), reads_log(300) + "finish\n"},
    {"yes", "yes", 300, {}, 0, verified(300), reads_log(300) + "finish\n"},
    {"true_in_capitals", "TRUE", 300, {}, 0, verified(300), reads_log(300) + "finish\n"},
    {"empty_image", "on", 0, {}, 0, verified(0), "finish\n"},
    {"one_byte", "1", 1, {}, 0, verified(1), reads_log(1) + "finish\n"},
    {"one_chunk", "1", 128, {}, 0, verified(128), reads_log(128) + "finish\n"},
    {"chunk_and_a_byte", "1", 129, {}, 0, verified(129), reads_log(129) + "finish\n"},
    {"twenty_thousand", "1", 20000, {}, 0, verified(20000), reads_log(20000) + "finish\n"},
    // A cell that does not keep its byte: the first that differs is named, no finish.
    {"stuck_in_the_first_chunk", "1", 20000, {"--stuck-at", "0"}, 1, verify_failed(0), "read 0x1b040000 128\n"},
    {"stuck_in_a_middle_chunk", "1", 20000, {"--stuck-at", "10000", "--stuck-at", "10001"}, 1, verify_failed(10000),
     reads_log(10000 / 128 * 128 + 128)},
    {"stuck_in_the_last_byte", "1", 20000, {"--stuck-at", "19999"}, 1, verify_failed(19999), reads_log(20000)},
    {"stuck_beyond_the_image", "1", 300, {"--stuck-at", "300"}, 0, verified(300), reads_log(300) + "finish\n"},
    // A firmware without the read command: the read-back's own lines, no finish.
    {"read_not_implemented", "1", 300, {"--invalid-command", "0x94"}, 1,
     "Read failed at 0x1b040000.\n" + not_implemented_line(0x94), "invalid 0x94\n"},
};

class Verify : public testing::TestWithParam<VerifyRow> {};

TEST_P(Verify, TargetMemoryHoldsTheImageBeforeTheFinish) {
    const VerifyRow& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(c.size, 61);
    write_file(dir.file("image.bin"), image);
    std::vector<std::string> command = {DAPLOAD_BIN, dir.file("image.bin")};
    if (c.value != nullptr) command.insert(command.begin(), {"env", std::string("DAPLOAD_VERIFY=") + c.value});
    const DapsimRun run = run_dapsim(dapsim_words(DAPSIM_BIN, c.options), command, 60);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, c.status) << run.result.errors;
    EXPECT_EQ(run.result.output, link_lines("1-1:1.0") + progress_lines(c.size) + c.console_end);
    EXPECT_EQ(run.log, write_log(c.size) + c.log_end);
}

INSTANTIATE_TEST_SUITE_P(Rows, Verify, testing::ValuesIn(verify_rows), testing::PrintToStringParamName());

// A value it does not take: one line, before any probe is opened.
TEST(Verify, ValueItDoesNotTakeIsRefusedBeforeAnyProbeIsOpened) {
    for (const char* value : {"2", "verify", "yes please", " 1"}) {
        TempDir dir;
        write_file(dir.file("image.bin"), random_bytes(300, 62));
        const DapsimRun run = run_dapsim(
            {DAPSIM_BIN}, {"env", std::string("DAPLOAD_VERIFY=") + value, DAPLOAD_BIN, dir.file("image.bin")}, 30);
        EXPECT_EQ(run.result.status, 1) << value;
        EXPECT_EQ(run.result.output, std::string("DAPLOAD_VERIFY=") + value + BAD_VALUE_END) << value;
        EXPECT_EQ(run.log, "") << value;
    }
}

}  // namespace
