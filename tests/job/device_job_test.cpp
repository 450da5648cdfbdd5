// The device job over the fake platform: the whole transcript of a
// download, the read-back mode, and for every step that can fail what is
// printed, that nothing is sent, and that every handle is released (the
// device handle before the interface bound to it).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "link/hints.h"
#include "tests/support/device_job_fixture.h"
#include "transfer/transfer.h"

namespace {

// Both are built with no arguments, so they describe a probe added by a plain fake_add_probe(). A
// test that changes the path or the speed has to build its own expected lines.
const std::string PATH_LINE = fake_path_line();
const std::string LINK_LINES = fake_link_lines();

using DeviceJob = DeviceJobTest;

TEST_F(DeviceJob, NoProbeSaysSoOnOneLineAndTouchesNothing) {
    // 259 is ERROR_NO_MORE_ITEMS: the enumeration ended without yielding an interface. The code
    // and the message share one line, with no space or newline between them.
    EXPECT_EQ(run(JobMode::download, dir.file("image.bin")), "Error 259.Can not find cmsis dap device.\n");
    EXPECT_EQ(fake_call_count("CreateFileW"), 0u);
    EXPECT_EQ(fake_call_count("CloseHandle"), 0u) << "a handle never opened was closed";
    EXPECT_FALSE(worked);
    expect_everything_released();
}

TEST_F(DeviceJob, DownloadsTheImageWithTheWholeTranscript) {
    fake_add_probe();
    const std::vector<uint8_t> image = random_bytes(300, 3);
    write_file(dir.file("image.bin"), image);

    const std::string output = run(JobMode::download, dir.file("image.bin"));

    // A 300-byte image goes out in 128-byte chunks: 300, then 300 - 128 = 172, then 172 - 128 =
    // 44. Each line shows the count before its chunk, so no line with 0 bytes follows. The line is
    // printed only once the chunk's write has succeeded: the refused first write in
    // lacking_firmwares gives no progress line.
    EXPECT_EQ(output, LINK_LINES + "0,300 bytes left.\n1,172 bytes left.\n2,44 bytes left.\n");
    EXPECT_TRUE(worked);
    EXPECT_EQ(probe_written_memory(fake_probe(0)), image);
    EXPECT_EQ(probe_log(fake_probe(0).log), download_log(image.size()));
    // The device handle is closed first, then the interface bound to it is freed.
    ASSERT_NE(first_call("CloseHandle"), std::string::npos);
    // Both positions must exist before they are compared. A missing WinUsb_Free would give npos,
    // the largest value, and the less-than check would pass without any free.
    ASSERT_NE(first_call("WinUsb_Free"), std::string::npos);
    EXPECT_LT(first_call("CloseHandle"), first_call("WinUsb_Free"));
    expect_everything_released();
}

TEST_F(DeviceJob, FullSpeedProbeReportsFullSpeed) {
    FakeProbeConfig probe;
    probe.bus_speed = FakeBusSpeed::full;
    fake_add_probe(probe);
    write_file(dir.file("image.bin"), {1, 2, 3});
    // Three bytes fit in one chunk, hence a single progress line. Only the speed line differs from
    // the default link lines.
    EXPECT_EQ(run(JobMode::download, dir.file("image.bin")),
              fake_link_lines({}, "Device speed: 1 (Full speed).\n") + "0,3 bytes left.\n");
    EXPECT_TRUE(worked);
    expect_everything_released();
}

TEST_F(DeviceJob, UsesTheLastOfTwoProbes) {
    FakeProbeConfig first;
    first.path = L"\\\\?\\usb#vid_1209&pid_da42#one#{cdb3b5ad-293b-4663-aa36-1aae46463776}";
    fake_add_probe(first);
    fake_add_probe();
    write_file(dir.file("image.bin"), {5, 6});
    const std::string output = run(JobMode::download, dir.file("image.bin"));
    // rfind with position 0 can match only at the start, so this is a prefix check: both paths are
    // printed in enumeration order before anything else about the link.
    EXPECT_EQ(output.rfind(fake_path_line(first) + PATH_LINE, 0), 0u) << output;
    // An empty log shows that no command reached the first probe, although its path was printed.
    EXPECT_TRUE(fake_probe(0).log.empty());
    EXPECT_EQ(probe_written_memory(fake_probe(1)), (std::vector<uint8_t>{5, 6}));
    EXPECT_TRUE(worked);
    expect_everything_released();
}

TEST_F(DeviceJob, ReadBackCopiesTargetMemoryIntoTheFile) {
    fake_add_probe();
    const std::vector<uint8_t> memory = random_bytes(READBACK_SIZE, 11);
    // The pattern starts at offset 0 of the probe's memory, which is where the read-back starts
    // too; the file must match it byte for byte.
    std::copy(memory.begin(), memory.end(), fake_probe(0).memory.begin());

    const std::string output = run(JobMode::read_back, dir.file("back.bin"));

    // A read-back prints no progress lines, unlike a download.
    EXPECT_EQ(output, LINK_LINES);
    EXPECT_EQ(read_file(dir.file("back.bin")), memory);
    // 512 is READBACK_SIZE / CHUNK_SIZE, one read command per chunk, which leaves no room for a
    // finish command after them.
    EXPECT_EQ(fake_probe(0).log.size(), 512u);
    EXPECT_TRUE(worked);
    expect_everything_released();
}

// The set is only a snapshot of device paths: a platform that refuses to
// release it leaves the opened device as good as ever.
TEST_F(DeviceJob, RefusedReleaseOfTheDeviceSetStillDownloads) {
    fake_add_probe();
    // Error 6 from the first call on, so a repeated attempt to release the set would be refused as
    // well.
    fake_fail_call("SetupDiDestroyDeviceInfoList", 1, 6, true);
    write_file(dir.file("image.bin"), {9, 8, 7});
    EXPECT_EQ(run(JobMode::download, dir.file("image.bin")), LINK_LINES + "0,3 bytes left.\n");
    EXPECT_EQ(probe_written_memory(fake_probe(0)), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_TRUE(worked);
    // The argument is the number of sets whose release the platform refused; this one set is
    // expected to stay unreleased, and nothing else.
    expect_everything_released(1);
}

TEST_F(DeviceJob, MissingImageIsReportedAfterTheLinkLines) {
    fake_add_probe();
    // The link lines come first because the image is opened only after the probe's pipes have been
    // found. The failure therefore happens with handles open, and they still have to be released.
    EXPECT_EQ(run(JobMode::download, dir.file("missing.bin")), LINK_LINES + "File open error.\n");
    EXPECT_EQ(fake_call_count("WinUsb_WritePipe"), 0u);
    EXPECT_FALSE(worked);
    expect_everything_released();
}

// A probe whose firmware lacks a vendor command: the stop's line, the line
// that names the command, nothing after them; no finish after a refused
// write, and every handle released.
struct LackingFirmware {
    const char* name;
    std::vector<uint8_t> lacking;
    JobMode mode;
    std::string tail;  // after the link lines
    std::string log;   // the probe's
    bool stored;       // target memory holds the 200-byte image
};
// PrintToStringParamName turns this output into the test name's suffix, so each name must be
// unique within its suite and hold only letters, digits and underscores.
void PrintTo(const LackingFirmware& c, std::ostream* out) { *out << c.name; }

// The bytes are the vendor commands: 0x94 read, 0x95 write, 0x96 finish. In write_and_finish both
// are lacking, yet the log holds only the refused 0x95, which shows that no finish follows a
// failed write. In the finish case both chunks (128 + 72 bytes) are stored before the refusal, so
// the memory holds the image although the job fails.
const LackingFirmware lacking_firmwares[] = {
    {"write", {0x95}, JobMode::download, "Write failed at 0x1b040000.\n" + not_implemented_line(0x95),
     "invalid 0x95\n", false},
    {"write_and_finish", {0x96, 0x95}, JobMode::download, "Write failed at 0x1b040000.\n" + not_implemented_line(0x95),
     "invalid 0x95\n", false},
    {"finish", {0x96}, JobMode::download, progress_lines(200) + "Finish failed.\n" + not_implemented_line(0x96),
     write_log(200) + "invalid 0x96\n", true},
    {"read", {0x94}, JobMode::read_back, "Read failed at 0x1b040000.\n" + not_implemented_line(0x94),
     "invalid 0x94\n", false},
};

class DeviceJobLacking : public DeviceJob, public testing::WithParamInterface<LackingFirmware> {};

TEST_P(DeviceJobLacking, NamesTheMissingCommandAfterTheStop) {
    const LackingFirmware& c = GetParam();
    ProbeModel& probe = fake_probe(fake_add_probe());
    probe.faults.invalid_commands = c.lacking;
    const std::vector<uint8_t> image = random_bytes(200, 21);
    const std::string path = dir.file("image.bin");
    // Written in read-back mode too: the output file then starts with 200 old bytes, and the check
    // for an empty file below shows that none of them survive a failed read.
    write_file(path, image);

    EXPECT_EQ(run(c.mode, path), LINK_LINES + c.tail);
    EXPECT_FALSE(worked);
    EXPECT_EQ(probe_log(probe.log), c.log);
    EXPECT_EQ(probe_written_memory(probe), c.stored ? image : std::vector<uint8_t>{});
    if (c.mode == JobMode::read_back) {
        EXPECT_TRUE(read_file(path).empty()) << "the read-back file holds nothing";
    }
    expect_everything_released();
}

INSTANTIATE_TEST_SUITE_P(Firmwares, DeviceJobLacking, testing::ValuesIn(lacking_firmwares),
                         testing::PrintToStringParamName());

struct StepFailure {
    const char* name;
    // Run inside the test body, so the probe and the failing call are set up for that test alone
    // and not while the parameter list is built.
    std::function<void()> arrange;
    std::string output;
    size_t sets_refused = 0;  // sets whose release the platform itself refused
};
void PrintTo(const StepFailure& c, std::ostream* out) { *out << c.name; }

class DeviceJobStep : public DeviceJob, public testing::WithParamInterface<StepFailure> {};

TEST_P(DeviceJobStep, StopsSendingNothingAndReleasesEverything) {
    GetParam().arrange();
    // The image exists in every case, so the stop comes from the arranged step and not from a
    // missing file.
    write_file(dir.file("image.bin"), random_bytes(200, 5));
    EXPECT_EQ(run(JobMode::download, dir.file("image.bin")), GetParam().output);
    EXPECT_EQ(fake_call_count("WinUsb_WritePipe"), 0u);
    EXPECT_FALSE(worked);
    expect_everything_released(GetParam().sets_refused);
}

// The top bit of the pipe ID gives the direction: 0x01 is OUT, 0x81 is IN and is printed in
// decimal as 129.
const WINUSB_PIPE_INFORMATION BULK_OUT = {UsbdPipeTypeBulk, 0x01, 512, 0};
const WINUSB_PIPE_INFORMATION INTERRUPT_IN = {UsbdPipeTypeInterrupt, 0x81, 64, 1};

// The steps are listed in the order the job takes them, apart from the first two, and each
// expected output is the link lines as far as the job got. In settings_fail and pipe_one_fails the
// output simply ends there, with no error line. The number after a call's name says which call
// fails: WinUsb_QueryPipe fails on its second call, so endpoint 0 is still listed.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeviceJobStep,
    testing::Values(
        StepFailure{"open_denied",
                    [] {
                        FakeProbeConfig probe;
                        // The path line is expected before the error, since the path is printed
                        // before the device is opened.
                        probe.open_error = ERROR_ACCESS_DENIED;
                        fake_add_probe(probe);
                    },
                    PATH_LINE + "Error 5." + open_failure_end(ERROR_ACCESS_DENIED)},
        StepFailure{"enumeration_fails",
                    [] { fake_add_probe(); fake_fail_call("SetupDiEnumDeviceInterfaces", 1, 87); },
                    "Error SetupDiEnumDeviceInterfaces: 87.\n"},
        StepFailure{"initialize_fails",
                    [] { fake_add_probe(); fake_fail_call("WinUsb_Initialize", 1, ERROR_BUSY); },
                    PATH_LINE + "WinUsb_Initialize Error 170." + initialize_failure_end(ERROR_BUSY)},
        StepFailure{"speed_fails",
                    [] { fake_add_probe(); fake_fail_call("WinUsb_QueryDeviceInformation", 1, 31); },
                    PATH_LINE + "Error getting device speed: 31.\n"},
        StepFailure{"settings_fail",
                    [] { fake_add_probe(); fake_fail_call("WinUsb_QueryInterfaceSettings", 1, 31); },
                    PATH_LINE + HIGH_SPEED_LINE},
        StepFailure{"pipe_one_fails",
                    [] { fake_add_probe(); fake_fail_call("WinUsb_QueryPipe", 2, 31); },
                    PATH_LINE + HIGH_SPEED_LINE + "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n"},
        StepFailure{"no_bulk_in_pipe",
                    [] {
                        FakeProbeConfig probe;
                        // One pipe in each direction, but the IN one is an interrupt pipe:
                        // direction alone does not qualify it. Both endpoints are listed before
                        // the job gives up.
                        probe.endpoints = {BULK_OUT, INTERRUPT_IN};
                        fake_add_probe(probe);
                    },
                    PATH_LINE + HIGH_SPEED_LINE + "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n" +
                        "Endpoint index: 1 Pipe type: 3, Interrupt Pipe ID: 129.\n" +
                        "No bulk IN and bulk OUT pipe on endpoints 0 and 1; nothing sent.\n"}),
    testing::PrintToStringParamName());

}  // namespace
