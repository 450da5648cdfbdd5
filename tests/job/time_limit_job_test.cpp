// Probes that answer late or not at all, on the fake platform's virtual
// clock: every exchange ends within its limit (5 s for the writes and the
// read-back, 60 s for the finish) with the line that says so, a slow probe
// within the limits still completes exactly, and a reply that came too late
// is drained by the next run. No test here takes real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/device_job_fixture.h"
#include "transfer/transfer.h"

namespace {

// A 300-byte image: writes of 128, 128 and 44 bytes (vendor commands 1 to
// 3), then the finish (4). A read-back is 512 reads.
constexpr size_t IMAGE_SIZE = 300;
constexpr uint64_t DRAIN_MS = 5;  // a fresh probe's one drain read

struct LimitCase {
    const char* name;
    JobMode mode;
    std::function<void(ProbeModel&)> arrange;
    size_t chunks_done;  // progress lines before the stop
    std::string stop;    // the last line; empty: the job completes
    uint64_t clock_ms;   // virtual time the whole job took
};
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

void mute_from(ProbeModel& p, unsigned n) { p.faults.mute_from = n; }
void delay(ProbeModel& p, unsigned ms, unsigned at) {
    p.faults.reply_delay_ms = ms;
    p.faults.reply_delay_at = at;
}

const std::string WRITE_LATE = ": the probe did not answer within 5 s.\n";

const LimitCase limit_cases[] = {
    {"mute_before_the_first_reply", JobMode::download, [](ProbeModel& p) { mute_from(p, 1); }, 0,
     "Write failed at 0x1b040000" + WRITE_LATE, DRAIN_MS + 5000},
    {"mute_mid_download", JobMode::download, [](ProbeModel& p) { mute_from(p, 2); }, 1,
     "Write failed at 0x1b040080" + WRITE_LATE, DRAIN_MS + 5000},
    {"mute_at_the_finish", JobMode::download, [](ProbeModel& p) { mute_from(p, 4); }, 3,
     "Finish failed: the probe did not answer within 60 s.\n", DRAIN_MS + 60000},
    {"mute_during_the_read_back", JobMode::read_back, [](ProbeModel& p) { mute_from(p, 100); }, 0,
     "Read failed at 0x1b043180" + WRITE_LATE, DRAIN_MS + 5000},
    {"write_reply_just_past_the_limit", JobMode::download, [](ProbeModel& p) { delay(p, 5001, 2); }, 1,
     "Write failed at 0x1b040080" + WRITE_LATE, DRAIN_MS + 5000},
    {"read_reply_just_past_the_limit", JobMode::read_back, [](ProbeModel& p) { delay(p, 5001, 512); }, 0,
     "Read failed at 0x1b04ff80" + WRITE_LATE, DRAIN_MS + 5000},
    {"finish_61_s_late", JobMode::download, [](ProbeModel& p) { delay(p, 61000, 4); }, 3,
     "Finish failed: the probe did not answer within 60 s.\n", DRAIN_MS + 60000},
    // Slow, but within the limits: the exact transcript.
    {"write_reply_2_s_late", JobMode::download, [](ProbeModel& p) { delay(p, 2000, 2); }, 3, "", DRAIN_MS + 2000},
    {"write_reply_at_the_limit", JobMode::download, [](ProbeModel& p) { delay(p, 5000, 1); }, 3, "",
     DRAIN_MS + 5000},
    // The limit is each exchange's, not the download's.
    {"every_reply_4_9_s_late", JobMode::download, [](ProbeModel& p) { delay(p, 4900, 0); }, 3, "",
     DRAIN_MS + 4 * 4900},
    {"read_reply_4_9_s_late", JobMode::read_back, [](ProbeModel& p) { delay(p, 4900, 300); }, 0, "",
     DRAIN_MS + 4900},
    {"finish_6_s_late", JobMode::download, [](ProbeModel& p) { delay(p, 6000, 4); }, 3, "", DRAIN_MS + 6000},
    {"finish_59_s_late", JobMode::download, [](ProbeModel& p) { delay(p, 59000, 4); }, 3, "", DRAIN_MS + 59000},
};

class TimeLimit : public DeviceJobTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(TimeLimit, EveryExchangeEndsWithinItsLimit) {
    const LimitCase& c = GetParam();
    ProbeModel& probe = fake_probe(fake_add_probe());
    const std::vector<uint8_t> content = random_bytes(c.mode == JobMode::download ? IMAGE_SIZE : READBACK_SIZE, 61);
    std::string path = dir.file("back.bin");
    if (c.mode == JobMode::download) {
        path = dir.file("image.bin");
        write_file(path, content);
    } else {
        std::copy(content.begin(), content.end(), probe.memory.begin());
    }
    c.arrange(probe);

    const std::string progress = c.mode == JobMode::download ? progress_lines(IMAGE_SIZE, c.chunks_done) : "";
    EXPECT_EQ(run(c.mode, path), fake_link_lines() + progress + c.stop);
    EXPECT_EQ(worked, c.stop.empty());
    EXPECT_EQ(fake_now_ms(), c.clock_ms);
    expect_everything_released();

    // No read waited past the limit of its pipe.
    for (const FakeCall& read : fake_calls_of("WinUsb_ReadPipe")) {
        EXPECT_NE(read.timeout, 0u);
        EXPECT_LE(read.waited_ms, read.timeout);
    }
    if (c.mode == JobMode::read_back) {
        const std::vector<uint8_t> file = read_file(path);
        const size_t whole = c.stop.empty() ? READBACK_SIZE : probe.log.size() * CHUNK_SIZE - CHUNK_SIZE;
        EXPECT_EQ(file, std::vector<uint8_t>(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(whole)));
        return;
    }
    // The probe heard a finish only after the whole image.
    const bool finished = !probe.log.empty() && probe.log.back().kind == ProbeCommandKind::finish;
    EXPECT_EQ(finished, c.chunks_done == 3) << probe_log(probe.log);
    EXPECT_EQ(probe_written_memory(probe) == content, c.chunks_done == 3);
}

INSTANTIATE_TEST_SUITE_P(Probes, TimeLimit, testing::ValuesIn(limit_cases), testing::PrintToStringParamName());

// A reply that came after its exchange had given up stays in the probe; the
// next run drains it and is exact, its every reply its own.
TEST_F(DeviceJobTest, ReplyLeftByATimedOutFinishIsDrainedByTheNextRun) {
    ProbeModel& probe = fake_probe(fake_add_probe());
    const std::string path = dir.file("image.bin");
    write_file(path, random_bytes(IMAGE_SIZE, 62));
    delay(probe, 61000, 4);
    EXPECT_EQ(run(JobMode::download, path), fake_link_lines() + progress_lines(IMAGE_SIZE) +
                                                "Finish failed: the probe did not answer within 60 s.\n");
    EXPECT_FALSE(worked);
    EXPECT_TRUE(probe.reply_pending) << "the late finish reply is still in the probe";

    fake_advance_ms(1000);  // the reply has come by the time the next run starts
    probe.faults = {};
    probe.log.clear();
    fake_clear_calls();
    const std::vector<uint8_t> image = random_bytes(IMAGE_SIZE + 1, 63);
    write_file(path, image);
    EXPECT_EQ(run(JobMode::download, path), fake_link_lines() + progress_lines(image.size()));
    EXPECT_TRUE(worked);
    EXPECT_EQ(probe_log(probe.log), download_log(image.size()));
    EXPECT_EQ(probe_written_memory(probe), image);
    const std::vector<FakeCall> reads = fake_calls_of("WinUsb_ReadPipe");
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[0].bytes, (std::vector<uint8_t>{0x7F, 0x01, 0x96})) << "the drain took the old finish reply";
    EXPECT_EQ(reads[1].error, ERROR_SEM_TIMEOUT);
    expect_everything_released();
}

// A probe that takes no more requests: the write itself runs out of time.
TEST_F(DeviceJobTest, RequestNotTakenInTimeEndsTheDownload) {
    ProbeModel& probe = fake_probe(fake_add_probe());
    const std::string path = dir.file("image.bin");
    write_file(path, random_bytes(IMAGE_SIZE, 64));
    fake_fail_call("WinUsb_WritePipe", 3, ERROR_SEM_TIMEOUT);
    EXPECT_EQ(run(JobMode::download, path),
              fake_link_lines() + progress_lines(IMAGE_SIZE, 2) + "Write failed at 0x1b040100" + WRITE_LATE);
    EXPECT_FALSE(worked);
    EXPECT_EQ(probe_log(probe.log), write_log(256));
    const std::vector<FakeCall> writes = fake_calls_of("WinUsb_WritePipe");
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].timeout, EXCHANGE_TIME_LIMIT_MS) << "the OUT pipe has the exchange limit";
    expect_everything_released();
}

}  // namespace
