// The device job over the fake platform: the whole transcript of a
// download, the read-back mode, and for every step that can fail what is
// printed, that nothing is sent, and that every handle is released (the
// device handle before the interface bound to it).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/fake_platform/fake_platform.h"
#include "tests/support/temp_dir.h"
#include "transfer/device_job.h"
#include "transfer/transfer.h"

namespace {

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

const FakeProbeConfig DEFAULT_PROBE;
const std::string PATH_LINE = "Device path:  " + narrow(DEFAULT_PROBE.path) + "\n";
const std::string HIGH_SPEED = "Device speed: 3 (High speed).\n";
const std::string ENDPOINTS =
    "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\nEndpoint index: 1 Pipe type: 2, Bulk Pipe ID: 129.\n";

class DeviceJob : public testing::Test {
protected:
    void SetUp() override { fake_reset(); }
    void TearDown() override { fake_reset(); }

    std::string run(JobMode mode, const std::string& path) {
        testing::internal::CaptureStdout();
        run_device_job(mode, path.c_str());
        return testing::internal::GetCapturedStdout();
    }

    static void expect_everything_released(size_t sets_refused = 0) {
        EXPECT_EQ(fake_open_devices(), 0u) << "device handle left open";
        EXPECT_EQ(fake_open_interfaces(), 0u) << "WinUSB interface left open";
        EXPECT_EQ(fake_open_device_sets(), sets_refused) << "device information set left open";
        EXPECT_EQ(fake_local_blocks(), 0u) << "local-heap block left allocated";
    }

    // Position of the first call of a function in the record, or npos.
    static size_t first_call(const char* function) {
        const auto& calls = fake_calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].function == function) return i;
        }
        return std::string::npos;
    }

    TempDir dir_;
};

TEST_F(DeviceJob, NoProbeSaysSoOnOneLineAndTouchesNothing) {
    EXPECT_EQ(run(JobMode::download, dir_.file("image.bin")), "Error 259.Can not find cmsis dap device.\n");
    EXPECT_EQ(fake_call_count("CreateFileW"), 0u);
    EXPECT_EQ(fake_call_count("CloseHandle"), 0u) << "a handle never opened was closed";
    expect_everything_released();
}

TEST_F(DeviceJob, DownloadsTheImageWithTheWholeTranscript) {
    fake_add_probe();
    const std::vector<uint8_t> image = random_bytes(300, 3);
    write_file(dir_.file("image.bin"), image);

    const std::string output = run(JobMode::download, dir_.file("image.bin"));

    EXPECT_EQ(output, PATH_LINE + HIGH_SPEED + ENDPOINTS + "0,300 bytes left.\n1,172 bytes left.\n2,44 bytes left.\n");
    EXPECT_EQ(probe_written_memory(fake_probe(0)), image);
    const auto& log = fake_probe(0).log;
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.back().kind, ProbeCommandKind::finish);
    // The device handle is closed first, then the interface bound to it is freed.
    ASSERT_NE(first_call("CloseHandle"), std::string::npos);
    ASSERT_NE(first_call("WinUsb_Free"), std::string::npos);
    EXPECT_LT(first_call("CloseHandle"), first_call("WinUsb_Free"));
    expect_everything_released();
}

TEST_F(DeviceJob, FullSpeedProbeReportsFullSpeed) {
    FakeProbeConfig probe;
    probe.bus_speed = FakeBusSpeed::full;
    fake_add_probe(probe);
    write_file(dir_.file("image.bin"), {1, 2, 3});
    EXPECT_EQ(run(JobMode::download, dir_.file("image.bin")),
              PATH_LINE + "Device speed: 1 (Full speed).\n" + ENDPOINTS + "0,3 bytes left.\n");
    expect_everything_released();
}

TEST_F(DeviceJob, UsesTheLastOfTwoProbes) {
    FakeProbeConfig first;
    first.path = L"\\\\?\\usb#vid_1209&pid_da42#one#{cdb3b5ad-293b-4663-aa36-1aae46463776}";
    fake_add_probe(first);
    fake_add_probe();
    write_file(dir_.file("image.bin"), {5, 6});
    const std::string output = run(JobMode::download, dir_.file("image.bin"));
    EXPECT_EQ(output.rfind("Device path:  " + narrow(first.path) + "\n" + PATH_LINE, 0), 0u) << output;
    EXPECT_TRUE(fake_probe(0).log.empty());
    EXPECT_EQ(probe_written_memory(fake_probe(1)), (std::vector<uint8_t>{5, 6}));
    expect_everything_released();
}

TEST_F(DeviceJob, ReadBackCopiesTargetMemoryIntoTheFile) {
    fake_add_probe();
    const std::vector<uint8_t> memory = random_bytes(READBACK_SIZE, 11);
    std::copy(memory.begin(), memory.end(), fake_probe(0).memory.begin());

    const std::string output = run(JobMode::read_back, dir_.file("back.bin"));

    EXPECT_EQ(output, PATH_LINE + HIGH_SPEED + ENDPOINTS);
    EXPECT_EQ(read_file(dir_.file("back.bin")), memory);
    EXPECT_EQ(fake_probe(0).log.size(), 512u);
    expect_everything_released();
}

// The set is only a snapshot of device paths: a platform that refuses to
// release it leaves the opened device as good as ever.
TEST_F(DeviceJob, RefusedReleaseOfTheDeviceSetStillDownloads) {
    fake_add_probe();
    fake_fail_call("SetupDiDestroyDeviceInfoList", 1, 6, true);
    write_file(dir_.file("image.bin"), {9, 8, 7});
    EXPECT_EQ(run(JobMode::download, dir_.file("image.bin")), PATH_LINE + HIGH_SPEED + ENDPOINTS + "0,3 bytes left.\n");
    EXPECT_EQ(probe_written_memory(fake_probe(0)), (std::vector<uint8_t>{9, 8, 7}));
    expect_everything_released(1);
}

TEST_F(DeviceJob, MissingImageIsReportedAfterTheLinkLines) {
    fake_add_probe();
    EXPECT_EQ(run(JobMode::download, dir_.file("missing.bin")), PATH_LINE + HIGH_SPEED + ENDPOINTS + "File open error.\n");
    EXPECT_EQ(fake_call_count("WinUsb_WritePipe"), 0u);
    expect_everything_released();
}

struct StepFailure {
    const char* name;
    std::function<void()> arrange;
    std::string output;
    size_t sets_refused = 0;  // sets whose release the platform itself refused
};
void PrintTo(const StepFailure& c, std::ostream* out) { *out << c.name; }

class DeviceJobStep : public DeviceJob, public testing::WithParamInterface<StepFailure> {};

TEST_P(DeviceJobStep, StopsSendingNothingAndReleasesEverything) {
    GetParam().arrange();
    write_file(dir_.file("image.bin"), random_bytes(200, 5));
    EXPECT_EQ(run(JobMode::download, dir_.file("image.bin")), GetParam().output);
    EXPECT_EQ(fake_call_count("WinUsb_WritePipe"), 0u);
    expect_everything_released(GetParam().sets_refused);
}

const WINUSB_PIPE_INFORMATION BULK_OUT = {UsbdPipeTypeBulk, 0x01, 512, 0};
const WINUSB_PIPE_INFORMATION INTERRUPT_IN = {UsbdPipeTypeInterrupt, 0x81, 64, 1};

INSTANTIATE_TEST_SUITE_P(
    Steps, DeviceJobStep,
    testing::Values(
        StepFailure{"open_denied",
                    [] {
                        FakeProbeConfig probe;
                        probe.open_error = ERROR_ACCESS_DENIED;
                        fake_add_probe(probe);
                    },
                    PATH_LINE + "Error 5."},
        StepFailure{"enumeration_fails",
                    [] { fake_add_probe(); fake_fail_call("SetupDiEnumDeviceInterfaces", 1, 87); },
                    "Error SetupDiEnumDeviceInterfaces: 87.\n"},
        StepFailure{"initialize_fails",
                    [] { fake_add_probe(); fake_fail_call("WinUsb_Initialize", 1, ERROR_BUSY); },
                    PATH_LINE + "WinUsb_Initialize Error 170."},
        StepFailure{"speed_fails",
                    [] { fake_add_probe(); fake_fail_call("WinUsb_QueryDeviceInformation", 1, 31); },
                    PATH_LINE + "Error getting device speed: 31.\n"},
        StepFailure{"settings_fail",
                    [] { fake_add_probe(); fake_fail_call("WinUsb_QueryInterfaceSettings", 1, 31); },
                    PATH_LINE + HIGH_SPEED},
        StepFailure{"pipe_one_fails",
                    [] { fake_add_probe(); fake_fail_call("WinUsb_QueryPipe", 2, 31); },
                    PATH_LINE + HIGH_SPEED + "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n"},
        StepFailure{"no_bulk_in_pipe",
                    [] {
                        FakeProbeConfig probe;
                        probe.endpoints = {BULK_OUT, INTERRUPT_IN};
                        fake_add_probe(probe);
                    },
                    PATH_LINE + HIGH_SPEED + "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n" +
                        "Endpoint index: 1 Pipe type: 3, Interrupt Pipe ID: 129.\n" +
                        "No bulk IN and bulk OUT pipe on endpoints 0 and 1; nothing sent.\n"}),
    testing::PrintToStringParamName());

}  // namespace
