// What real probes do to a device job, over the fake platform: a reply left
// queued by an interrupted run, requests that end on a full packet at full
// and low speed, and a pipe that cannot be made ready. Each job is checked
// whole: its console, the vendor commands the probe served, the target
// memory or read-back file, and that every handle was released.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/device_job_fixture.h"
#include "transfer/transfer.h"

namespace {

const std::string FULL_SPEED_LINE = "Device speed: 1 (Full speed).\n";

class PipeSetupJob : public DeviceJobTest {
protected:
    // A download of the image: the whole transcript, the commands served
    // and the memory they left.
    void expect_exact_download(ProbeModel& probe, const std::vector<uint8_t>& image,
                               const std::string& speed_line = HIGH_SPEED_LINE) {
        const std::string path = dir.file("image.bin");
        write_file(path, image);
        EXPECT_EQ(run(JobMode::download, path), fake_link_lines({}, speed_line) + progress_lines(image.size()));
        EXPECT_EQ(probe_log(probe.log), download_log(image.size()));
        EXPECT_EQ(probe_written_memory(probe), image);
        EXPECT_TRUE(worked);
        expect_everything_released();
    }

    void expect_exact_read_back(ProbeModel& probe, const std::string& speed_line = HIGH_SPEED_LINE) {
        const std::vector<uint8_t> memory = random_bytes(READBACK_SIZE, 77);
        std::copy(memory.begin(), memory.end(), probe.memory.begin());
        const std::string path = dir.file("back.bin");
        EXPECT_EQ(run(JobMode::read_back, path), fake_link_lines({}, speed_line));
        EXPECT_EQ(read_file(path), memory);
        EXPECT_EQ(probe.log.size(), READBACK_SIZE / CHUNK_SIZE);
        EXPECT_TRUE(worked);
        expect_everything_released();
    }

};

// What an earlier run can leave in the probe when it was stopped between a
// request and its reply.
struct Leftover {
    const char* name;
    std::vector<std::vector<uint8_t>> requests;  // sent by the earlier run, never answered
};
void PrintTo(const Leftover& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<uint8_t> WRITE_REQUEST = {0x7F, 0x01, 0x95, 0x00, 0x00, 0x04, 0x1B, 2, 0xAA, 0xBB};
const std::vector<uint8_t> READ_REQUEST = {0x7F, 0x01, 0x94, 0x00, 0x00, 0x04, 0x1B, 128};
const std::vector<uint8_t> FINISH_REQUEST = {0x7F, 0x01, 0x96};

const Leftover leftovers[] = {
    {"nothing", {}},
    {"a_write_reply", {WRITE_REQUEST}},
    {"a_read_reply_of_131_bytes", {READ_REQUEST}},
    {"a_finish_reply", {FINISH_REQUEST}},
    {"three_replies", {WRITE_REQUEST, READ_REQUEST, FINISH_REQUEST}},
};

class StaleReply : public PipeSetupJob, public testing::WithParamInterface<Leftover> {
protected:
    ProbeModel& probe_left_by_an_interrupted_run() {
        ProbeModel& probe = fake_probe(fake_add_probe());
        for (const std::vector<uint8_t>& request : GetParam().requests) {
            EXPECT_EQ(probe_receive(probe, request.data(), request.size()), ProbeStatus::ok);
        }
        // Only this run's commands count; the earlier run's writes left the
        // memory it must overwrite.
        probe.log.clear();
        return probe;
    }
};

// Without the drain the first request reads the leftover, every later reply
// is one behind, and the finish or the first read-back chunk fails.
TEST_P(StaleReply, DownloadRightAfterAnInterruptedRunIsExact) {
    ProbeModel& probe = probe_left_by_an_interrupted_run();
    expect_exact_download(probe, random_bytes(300, 41));
}

TEST_P(StaleReply, ReadBackRightAfterAnInterruptedRunIsExact) {
    ProbeModel& probe = probe_left_by_an_interrupted_run();
    expect_exact_read_back(probe);
}

INSTANTIATE_TEST_SUITE_P(Leftovers, StaleReply, testing::ValuesIn(leftovers), testing::PrintToStringParamName());

// The probe model's own fault: one reply queued before the job starts. The
// drain reads it and one read more, which times out; every read after that
// is a vendor reply under the exchange limit, the finish's under its own.
TEST_F(PipeSetupJob, QueuedStaleReplyIsDrainedBeforeTheFirstCommand) {
    ProbeModel& probe = fake_probe(fake_add_probe());
    probe_queue_stale_reply(probe);
    expect_exact_download(probe, random_bytes(1000, 42));
    const std::vector<FakeCall> reads = fake_calls_of("WinUsb_ReadPipe");
    ASSERT_GT(reads.size(), 2u);
    EXPECT_TRUE(reads[0].ok);
    EXPECT_EQ(reads[1].error, ERROR_SEM_TIMEOUT);
    for (size_t i = 2; i < reads.size(); ++i) {
        const ULONG limit = i + 1 == reads.size() ? FINISH_TIME_LIMIT_MS : EXCHANGE_TIME_LIMIT_MS;
        EXPECT_EQ(reads[i].timeout, limit) << "read " << i;
        EXPECT_EQ(reads[i].length, 3u) << "read " << i;
    }
    for (const FakeCall& write : fake_calls_of("WinUsb_WritePipe")) {
        EXPECT_EQ(write.timeout, EXCHANGE_TIME_LIMIT_MS);
    }
}

// A fresh probe costs one short read that times out. The policies are set
// as WinUSB takes them: a UCHAR for zero-length packets on the OUT pipe,
// a ULONG of milliseconds for the IN pipe's time-out, then 5000 on both
// pipes for the exchanges.
TEST_F(PipeSetupJob, FreshProbeCostsOneShortTimedOutRead) {
    ProbeModel& probe = fake_probe(fake_add_probe());
    expect_exact_download(probe, random_bytes(10, 45));
    std::vector<std::string> sequence;
    for (const FakeCall& call : fake_calls()) {
        if (call.function == "WinUsb_WritePipe") break;
        if (call.function != "WinUsb_SetPipePolicy" && call.function != "WinUsb_ReadPipe") continue;
        std::ostringstream line;
        line << call.function << ' ' << int(call.pipe) << ' ' << call.index << ' ' << call.length;
        for (uint8_t byte : call.bytes) line << ' ' << int(byte);
        if (call.function == "WinUsb_ReadPipe") line << " timeout " << call.timeout << " error " << call.error;
        sequence.push_back(line.str());
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{
                            "WinUsb_SetPipePolicy 1 1 1 1",
                            "WinUsb_SetPipePolicy 129 3 4 5 0 0 0",
                            "WinUsb_ReadPipe 129 0 1024 timeout 5 error 121",
                            "WinUsb_SetPipePolicy 129 3 4 136 19 0 0",
                            "WinUsb_SetPipePolicy 1 3 4 136 19 0 0",
                        }));
}

// At full and low speed the firmware reads whole transfers: a request that
// fills its last packet is only seen once a zero-length packet ends it. A
// last chunk of 56 or 120 bytes makes a request of 64 or 128; at low speed
// (8-byte packets) every full write request (136) and every read request (8)
// ends on a full packet.
struct Framing {
    const char* name;
    FakeBusSpeed speed;
    size_t image;
};
void PrintTo(const Framing& c, std::ostream* out) {
    *out << c.name;
}

class FullPacketRequests : public PipeSetupJob, public testing::WithParamInterface<Framing> {};

TEST_P(FullPacketRequests, DownloadCompletesAndOnlyFullPacketWritesCarryAZeroPacket) {
    FakeProbeConfig config;
    config.bus_speed = GetParam().speed;
    ProbeModel& probe = fake_probe(fake_add_probe(config));
    expect_exact_download(probe, random_bytes(GetParam().image, 43), FULL_SPEED_LINE);
    const ULONG packet = GetParam().speed == FakeBusSpeed::low ? 8 : 64;
    for (const FakeCall& call : fake_calls_of("WinUsb_WritePipe")) {
        EXPECT_EQ(call.zero_packet, call.length % packet == 0) << call.length << "-byte request";
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FullPacketRequests,
                         testing::Values(Framing{"full_last_request_64", FakeBusSpeed::full, 56},
                                         Framing{"full_last_request_128", FakeBusSpeed::full, 120},
                                         Framing{"full_chunks_then_64", FakeBusSpeed::full, 3 * 128 + 56},
                                         Framing{"full_chunks_then_128", FakeBusSpeed::full, 3 * 128 + 120},
                                         Framing{"full_no_full_packet", FakeBusSpeed::full, 1000},
                                         Framing{"low_every_request", FakeBusSpeed::low, 300}),
                         testing::PrintToStringParamName());

TEST_F(PipeSetupJob, LowSpeedReadBackEndsEveryEightByteRequest) {
    FakeProbeConfig config;
    config.bus_speed = FakeBusSpeed::low;
    ProbeModel& probe = fake_probe(fake_add_probe(config));
    expect_exact_read_back(probe, FULL_SPEED_LINE);
}

// Each step of getting the pipes ready that can fail: its message after the
// link lines, then nothing sent and everything released.
struct SetupFailure {
    const char* name;
    const char* call;
    unsigned nth;
    DWORD error;  // 0 with every_later: the call keeps succeeding without effect
    bool every_later;
    std::string message;
};
void PrintTo(const SetupFailure& c, std::ostream* out) {
    *out << c.name;
}

class PipeSetupFails : public PipeSetupJob, public testing::WithParamInterface<SetupFailure> {};

TEST_P(PipeSetupFails, SaysWhichAndSendsNothing) {
    const SetupFailure& c = GetParam();
    ProbeModel& probe = fake_probe(fake_add_probe());
    probe_queue_stale_reply(probe);
    fake_fail_call(c.call, c.nth, c.error, c.every_later);
    const std::string path = dir.file("image.bin");
    write_file(path, random_bytes(300, 44));
    EXPECT_EQ(run(JobMode::download, path), fake_link_lines() + c.message);
    EXPECT_FALSE(worked);
    EXPECT_EQ(fake_call_count("WinUsb_WritePipe"), 0u) << "a request was sent";
    EXPECT_TRUE(probe.log.empty());
    expect_everything_released();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PipeSetupFails,
    testing::Values(
        SetupFailure{"zero_packets", "WinUsb_SetPipePolicy", 1, ERROR_GEN_FAILURE, false,
                     "Error setting zero-length packets on the OUT pipe: 31.\n"},
        SetupFailure{"drain_time_out", "WinUsb_SetPipePolicy", 2, ERROR_NOT_SUPPORTED, false,
                     "Error setting the IN pipe time-out: 50.\n"},
        SetupFailure{"drain_read_stalls", "WinUsb_ReadPipe", 1, ERROR_GEN_FAILURE, false,
                     "Error draining the IN pipe: 31.\n"},
        SetupFailure{"drain_read_after_the_leftover", "WinUsb_ReadPipe", 2, ERROR_DEVICE_NOT_CONNECTED, false,
                     "Error draining the IN pipe: 1167.\n"},
        SetupFailure{"probe_keeps_sending", "WinUsb_ReadPipe", 1, 0, true,
                     "Error draining the IN pipe: the probe keeps sending.\n"},
        SetupFailure{"in_exchange_limit", "WinUsb_SetPipePolicy", 3, ERROR_INVALID_HANDLE, false,
                     "Error setting the IN pipe time-out: 6.\n"},
        SetupFailure{"out_exchange_limit", "WinUsb_SetPipePolicy", 4, ERROR_NOT_SUPPORTED, false,
                     "Error setting the OUT pipe time-out: 50.\n"}),
    testing::PrintToStringParamName());

}  // namespace
