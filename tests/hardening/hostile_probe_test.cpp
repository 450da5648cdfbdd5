// Probes that answer, but not as asked: the whole device job against a probe
// that refuses commands or garbles its replies. A reply that does not echo
// the envelope and the command stops the job: no finish for an image the
// probe did not take, no garbled bytes in a read-back file. A refusal has
// the length of a good reply, so only the echo tells them apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/fake_platform/fake_platform.h"
#include "tests/support/temp_dir.h"
#include "transfer/device_job.h"
#include "transfer/transfer.h"

namespace {

const std::string LINK_LINES =
    "Device path:  \\\\?\\usb#vid_1209&pid_da42#sim0001#{cdb3b5ad-293b-4663-aa36-1aae46463776}\n"
    "Device speed: 3 (High speed).\n"
    "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n"
    "Endpoint index: 1 Pipe type: 2, Bulk Pipe ID: 129.\n";

class HostileProbe : public testing::Test {
protected:
    void SetUp() override { fake_reset(); }
    void TearDown() override { fake_reset(); }

    std::string run(JobMode mode) {
        testing::internal::CaptureStdout();
        run_device_job(mode, path.c_str());
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(fake_open_devices() + fake_open_interfaces() + fake_open_device_sets() + fake_local_blocks(), 0u);
        return console;
    }

    TempDir dir;
    const std::string path = dir.file("image.bin");
};

// Target memory of 200 bytes: the probe answers the write of bytes 128 to
// 255 with DAP_Invalid in the command's place.
TEST_F(HostileProbe, WriteThatTheProbeRefusesStopsTheDownloadBeforeTheFinish) {
    FakeProbeConfig config;
    config.memory_size = 200;
    ProbeModel& probe = fake_probe(fake_add_probe(config));
    write_file(path, random_bytes(300, 41));

    EXPECT_EQ(run(JobMode::download), LINK_LINES + "0,300 bytes left.\nWrite failed at 0x1b040080.\n");
    EXPECT_EQ(probe.rejected, 1u);
    ASSERT_EQ(probe.log.size(), 2u);
    EXPECT_EQ(probe.log.back().kind, ProbeCommandKind::write);
}

TEST_F(HostileProbe, GarbledReadBackReplyNeverReachesTheFile) {
    ProbeModel& probe = fake_probe(fake_add_probe());
    const std::vector<uint8_t> memory = random_bytes(3 * CHUNK_SIZE, 42);
    std::copy(memory.begin(), memory.end(), probe.memory.begin());
    probe.faults.garbage_reply_at = 3;

    EXPECT_EQ(run(JobMode::read_back), LINK_LINES + "Read failed at 0x1b040100.\n");
    EXPECT_EQ(read_file(path), std::vector<uint8_t>(memory.begin(), memory.begin() + 2 * CHUNK_SIZE));
}

}  // namespace
