// Probes that answer, but not as asked: the whole device job against a probe
// that refuses commands or garbles its replies. A reply that does not echo
// the envelope and the command stops the job: no finish for an image the
// probe did not take, no garbled bytes in a read-back file. A refusal
// leaves the command's answer out of the reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/device_job_fixture.h"
#include "transfer/transfer.h"

namespace {

const std::string LINK_LINES = fake_link_lines();

// Every job here fails: it says so and releases everything all the same.
class HostileProbe : public DeviceJobTest {
protected:
    std::string run_failing(JobMode mode) {
        const std::string console = run(mode, path);
        EXPECT_FALSE(worked);
        expect_everything_released();
        return console;
    }

    const std::string path = dir.file("image.bin");
};

// Target memory of 200 bytes: the probe answers the write of bytes 128 to
// 255 with the envelope alone. It has the command, so no line says it lacks it.
TEST_F(HostileProbe, WriteThatTheProbeRefusesStopsTheDownloadBeforeTheFinish) {
    FakeProbeConfig config;
    config.memory_size = 200;
    ProbeModel& probe = fake_probe(fake_add_probe(config));
    write_file(path, random_bytes(300, 41));

    EXPECT_EQ(run_failing(JobMode::download), LINK_LINES + "0,300 bytes left.\nWrite failed at 0x1b040080.\n");
    EXPECT_EQ(probe.rejected, 1u);
    EXPECT_EQ(probe_log(probe.log), write_log(2 * CHUNK_SIZE)) << "the refused write is the last command";
}

TEST_F(HostileProbe, GarbledReadBackReplyNeverReachesTheFile) {
    ProbeModel& probe = fake_probe(fake_add_probe());
    const std::vector<uint8_t> memory = random_bytes(3 * CHUNK_SIZE, 42);
    std::copy(memory.begin(), memory.end(), probe.memory.begin());
    probe.faults.garbage_reply_at = 3;

    EXPECT_EQ(run_failing(JobMode::read_back), LINK_LINES + "Read failed at 0x1b040100.\n");
    EXPECT_EQ(read_file(path), std::vector<uint8_t>(memory.begin(), memory.begin() + 2 * CHUNK_SIZE));
}

}  // namespace
