// Probes that go away at each point of a device job, and an image that
// yields less than it measures, over the fake platform: the probe is
// unplugged between two platform calls, and the platform then answers as it
// would for a device that has gone. Whatever the moment, the job reports
// it, sends no finish for an incomplete image, keeps only received bytes
// in a read-back file and releases every handle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/device_job_fixture.h"
#include "transfer/transfer.h"

namespace {

const std::string PATH_LINE = fake_path_line();
const std::string LINK_LINES = fake_link_lines();
constexpr int IMAGE_SIZE = 300;  // chunks of 128, 128 and 44

struct Vanish {
    const char* name;
    JobMode mode;
    const char* call;  // the probe goes just before this call ...
    unsigned nth;      // ... is made for the nth time
    std::string console;
    size_t commands;  // vendor commands the probe served
};
void PrintTo(const Vanish& c, std::ostream* out) { *out << c.name; }

const Vanish vanish_cases[] = {
    {"between_discovery_and_open", JobMode::download, "CreateFileW", 1, PATH_LINE + "Error 2.\n", 0},
    {"between_open_and_winusb", JobMode::download, "WinUsb_Initialize", 1, PATH_LINE + "WinUsb_Initialize Error 1167.\n", 0},
    // The first read is the drain of what an earlier run left queued.
    {"while_the_pipe_is_drained", JobMode::download, "WinUsb_ReadPipe", 1,
     LINK_LINES + "Error draining the IN pipe: 1167.\n", 0},
    {"before_the_first_command", JobMode::download, "WinUsb_WritePipe", 1,
     LINK_LINES + "Write failed at 0x1b040000.\n", 0},
    {"between_a_request_and_its_reply", JobMode::download, "WinUsb_ReadPipe", 3,
     LINK_LINES + "0,300 bytes left.\nWrite failed at 0x1b040080.\n", 2},
    {"before_the_finish", JobMode::download, "WinUsb_WritePipe", 4,
     LINK_LINES + "0,300 bytes left.\n1,172 bytes left.\n2,44 bytes left.\nFinish failed.\n", 3},
    {"read_back_between_discovery_and_open", JobMode::read_back, "CreateFileW", 1, PATH_LINE + "Error 2.\n", 0},
    {"read_back_midway", JobMode::read_back, "WinUsb_ReadPipe", 4, LINK_LINES + "Read failed at 0x1b040100.\n", 3},
};

class VanishingProbe : public DeviceJobTest, public testing::WithParamInterface<Vanish> {};

TEST_P(VanishingProbe, JobReportsItAndKeepsNothingUnsound) {
    const Vanish& c = GetParam();
    const size_t number = fake_add_probe();
    ProbeModel& probe = fake_probe(number);
    const std::vector<uint8_t> memory = random_bytes(READBACK_SIZE, 31);
    std::copy(memory.begin(), memory.end(), probe.memory.begin());
    fake_on_call(c.call, c.nth, [&probe] { probe.unplugged = true; });

    const std::string path = dir.file("image.bin");
    const std::vector<uint8_t> image = random_bytes(IMAGE_SIZE, 32);
    if (c.mode == JobMode::download) write_file(path, image);

    EXPECT_EQ(run(c.mode, path), c.console);
    EXPECT_EQ(probe.log.size(), c.commands);
    for (const ProbeCommand& command : probe.log) EXPECT_NE(command.kind, ProbeCommandKind::finish);
    EXPECT_FALSE(worked);
    expect_everything_released();
    if (c.mode == JobMode::download) {
        EXPECT_EQ(read_file(path), image) << "the image file changed";
        return;
    }
    // Only the chunks that arrived before the probe went, in order: the last
    // command served lost its reply. A job that never reached the probe's
    // memory makes no file.
    if (c.commands == 0) {
        EXPECT_FALSE(file_exists(path));
        return;
    }
    const auto kept_bytes = static_cast<std::ptrdiff_t>((c.commands - 1) * CHUNK_SIZE);
    EXPECT_EQ(read_file(path), std::vector<uint8_t>(memory.begin(), memory.begin() + kept_bytes));
}

INSTANTIATE_TEST_SUITE_P(Moments, VanishingProbe, testing::ValuesIn(vanish_cases),
                         testing::PrintToStringParamName());

// The download row of the shrinking image, which cannot run under dapsim
// (its preload puts a testbed in the place of /sys): the attribute measures
// a whole page but yields a line, so the first chunk is already short and
// nothing at all is sent.
TEST_F(VanishingProbe, ImageThatYieldsLessThanItMeasuresSendsNothing) {
    const char* attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (!std::filesystem::exists(attribute)) GTEST_SKIP() << "no sysfs attribute to read";
    const size_t number = fake_add_probe();
    EXPECT_EQ(run(JobMode::download, attribute), LINK_LINES + "File read error at 0x1b040000.\n");
    EXPECT_TRUE(fake_probe(number).log.empty());
    EXPECT_FALSE(worked);
    expect_everything_released();
}

}  // namespace
