// The real dapload binary against emulated probes on USB (dapsim), through
// libusb and the kernel interface that umockdev emulates.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/dapsim_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript.h"

namespace {

constexpr double DEADLINE_SECONDS = 30;
constexpr size_t CHUNK = 128;

const std::string PATH_LINE_1 = path_line("1-1:1.0");
const std::string PATH_LINE_2 = path_line("1-2:1.0");

// dapsim OPTIONS --log L --memory-out M -- COMMAND...
DapsimRun dapsim(const std::vector<std::string>& options, const std::vector<std::string>& command,
               const std::string& working_directory = "") {
    std::vector<std::string> words = {DAPSIM_BIN};
    words.insert(words.end(), options.begin(), options.end());
    return run_dapsim(words, command, DEADLINE_SECONDS, working_directory);
}

// Status 0 when the job did its work, 1 when it printed a failure.
void expect_ended_by_itself(const ProcessResult& result, int status = 0) {
    EXPECT_FALSE(result.timed_out) << "still running after " << DEADLINE_SECONDS << " s";
    EXPECT_EQ(result.status, status) << result.errors;
}

struct SpeedCase {
    const char* option;
    const char* line;
};

// Names the case in test listings.
void PrintTo(const SpeedCase& c, std::ostream* out) {
    *out << c.option;
}


class DownloadBySpeed : public testing::TestWithParam<SpeedCase> {};

// The whole transcript in order; no pause prompt, since standard input is
// not a terminal.
TEST_P(DownloadBySpeed, PrintsTheTranscriptAndTheImageArrives) {
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(1000, 5);
    write_file(dir.file("image.bin"), image);
    const DapsimRun run = dapsim({"--speed", GetParam().option}, {DAPLOAD_BIN, dir.file("image.bin")});

    expect_ended_by_itself(run.result);
    EXPECT_EQ(run.result.output, PATH_LINE_1 + GetParam().line + ENDPOINT_LINES + progress_lines(image.size()));
    EXPECT_EQ(run.log, download_log(image.size()));
    EXPECT_EQ(run.memory, image);
}

INSTANTIATE_TEST_SUITE_P(Speeds, DownloadBySpeed,
                         testing::Values(SpeedCase{"high", "Device speed: 3 (High speed).\n"},
                                         SpeedCase{"full", "Device speed: 1 (Full speed).\n"},
                                         SpeedCase{"low", "Device speed: 1 (Full speed).\n"}),
                         testing::PrintToStringParamName());

// Probes as real desks have them: a reply left queued by an interrupted
// run, and full- or low-speed firmware that reads whole transfers, so that
// a request ending on a full packet is seen only with the zero-length
// packet after it. Without the drain or the zero-length packet these fail
// (a hang ends at the short deadline), and the suite goes on.
constexpr double DESK_DEADLINE_SECONDS = 10;

struct DeskCase {
    const char* name;
    std::vector<std::string> options;
    size_t image;
    const char* speed_line;
};
void PrintTo(const DeskCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const FULL_SPEED_LINE = "Device speed: 1 (Full speed).\n";

class DeskProbe : public testing::TestWithParam<DeskCase> {
protected:
    static DapsimRun run(const std::vector<std::string>& command) {
        std::vector<std::string> words = {DAPSIM_BIN};
        words.insert(words.end(), GetParam().options.begin(), GetParam().options.end());
        return run_dapsim(words, command, DESK_DEADLINE_SECONDS, "");
    }
};

TEST_P(DeskProbe, DownloadIsExact) {
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(GetParam().image, 13);
    write_file(dir.file("image.bin"), image);
    const DapsimRun result = run({DAPLOAD_BIN, dir.file("image.bin")});
    expect_ended_by_itself(result.result);
    EXPECT_EQ(result.result.output,
              PATH_LINE_1 + GetParam().speed_line + ENDPOINT_LINES + progress_lines(image.size()));
    EXPECT_EQ(result.log, download_log(image.size()));
    EXPECT_EQ(result.memory, image);
}

// A read-back is 512 read requests of 8 bytes: a full packet at low speed.
TEST_P(DeskProbe, ReadBackIsExact) {
    TempDir dir;
    const std::vector<uint8_t> memory = random_bytes(0x10000, 14);
    write_file(dir.file("memory-in.bin"), memory);
    std::vector<std::string> words = {DAPSIM_BIN, "--memory-in", dir.file("memory-in.bin")};
    words.insert(words.end(), GetParam().options.begin(), GetParam().options.end());
    const DapsimRun result = run_dapsim(words, {READBACK_BIN, dir.file("readback.bin")}, DESK_DEADLINE_SECONDS, "");
    expect_ended_by_itself(result.result);
    EXPECT_EQ(result.result.output, PATH_LINE_1 + GetParam().speed_line + ENDPOINT_LINES);
    EXPECT_EQ(read_file(dir.file("readback.bin")), memory);
}

INSTANTIATE_TEST_SUITE_P(
    Desks, DeskProbe,
    testing::Values(DeskCase{"stale_reply", {"--stale-reply"}, 300, "Device speed: 3 (High speed).\n"},
                    DeskCase{"stale_reply_full_speed", {"--stale-reply", "--speed", "full"}, 1000, FULL_SPEED_LINE},
                    DeskCase{"full_last_request_64", {"--speed", "full"}, 2 * CHUNK + 56, FULL_SPEED_LINE},
                    DeskCase{"full_last_request_128", {"--speed", "full"}, 120, FULL_SPEED_LINE},
                    DeskCase{"low_every_request", {"--speed", "low"}, 300, FULL_SPEED_LINE}),
    testing::PrintToStringParamName());

TEST(Download, EmptyImageSendsOnlyTheFinish) {
    TempDir dir;
    write_file(dir.file("empty.bin"), {});
    const DapsimRun run = dapsim({}, {DAPLOAD_BIN, dir.file("empty.bin")});

    expect_ended_by_itself(run.result);
    EXPECT_EQ(run.result.output, PATH_LINE_1 + HIGH_SPEED_LINE + ENDPOINT_LINES);
    EXPECT_EQ(run.log, "finish\n");
}

TEST(Download, TwoProbesPrintBothPathsAndUseTheSecond) {
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(300, 6);
    write_file(dir.file("image.bin"), image);
    const DapsimRun run = dapsim({"--probes", "2"}, {DAPLOAD_BIN, dir.file("image.bin")});

    expect_ended_by_itself(run.result);
    EXPECT_EQ(run.result.output,
              PATH_LINE_1 + PATH_LINE_2 + HIGH_SPEED_LINE + ENDPOINT_LINES + progress_lines(image.size()));
    EXPECT_EQ(run.log, download_log(image.size()));
    EXPECT_EQ(run.memory, image);
}

TEST(Download, NoProbeSaysSoOnOneLine) {
    TempDir dir;
    write_file(dir.file("image.bin"), random_bytes(300, 7));
    const DapsimRun run = dapsim({"--probes", "0"}, {DAPLOAD_BIN, dir.file("image.bin")});

    expect_ended_by_itself(run.result, 1);
    EXPECT_EQ(run.result.output, "Error 259.Can not find cmsis dap device.\n");
    EXPECT_EQ(run.log, "");
}

// As root, dapsim runs dapload as nobody against a root-only node; anyone
// else is denied by a node without any access.
TEST(Download, ProbeWithoutAccessIsNamedAndRefused) {
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0 && access("/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "setpriv is needed to run dapload as another user";
    }
    TempDir dir;
    write_file(dir.file("image.bin"), random_bytes(300, 8));
    // The other user must be able to run the binary wherever the build is.
    std::filesystem::permissions(dir.path, std::filesystem::perms::all, std::filesystem::perm_options::add);
    std::filesystem::copy_file(DAPLOAD_BIN, dir.path / "dapload");
    const DapsimRun run = dapsim({"--deny-access"}, {dir.file("dapload"), dir.file("image.bin")});

    expect_ended_by_itself(run.result, 1);
    // After the code, on lines of its own, what the user can do about it.
    EXPECT_EQ(run.result.output,
              PATH_LINE_1 +
                  "Error 5.\n"
                  "Access denied: this user may not open the probe. dapload's udev rule lets the user at the seat open"
                  " CMSIS-DAP probes:\n"
                  "the Debian package installs it as /usr/lib/udev/rules.d/60-dapload-cmsis-dap.rules; from the source"
                  " tree:\n"
                  "    sudo install -m 644 packaging/udev/60-dapload-cmsis-dap.rules /etc/udev/rules.d/\n"
                  "Then re-plug the probe, or apply the rule where it is:\n"
                  "    sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=usb --action=change\n"
                  "Or run dapload as root (also when logged in over ssh: the rule serves the user at the seat).\n");
    EXPECT_EQ(run.log, "");
}

// Another program (a debugger, OpenOCD) has claimed the interface.
TEST(Download, ProbeHeldByAnotherProgramIsNamedAndRefused) {
    TempDir dir;
    write_file(dir.file("image.bin"), random_bytes(300, 8));
    const DapsimRun run = dapsim({"--held"}, {DAPLOAD_BIN, dir.file("image.bin")});

    expect_ended_by_itself(run.result, 1);
    EXPECT_EQ(run.result.output, PATH_LINE_1 +
                                     "WinUsb_Initialize Error 170.\n"
                                     "The probe is in use: another program (a debugger, OpenOCD, pyOCD, a GDB server)"
                                     " holds its interface. Stop it, then run dapload again.\n");
    EXPECT_EQ(run.log, "");
}

// A kernel driver bound to the interface makes the plain claim busy, as
// another program's claim does, but it can be detached: the download runs
// as on a free probe, and dapsim fails the run (125) unless the driver is
// attached again once the interface is released.
TEST(Download, KernelDriverOnTheInterfaceIsDetachedForTheDownloadAndAttachedAgain) {
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(1000, 15);
    write_file(dir.file("image.bin"), image);
    const DapsimRun run = dapsim({"--kernel-driver", "dapsim_vendor"}, {DAPLOAD_BIN, dir.file("image.bin")});

    expect_ended_by_itself(run.result);
    EXPECT_EQ(run.result.errors, "");
    EXPECT_EQ(run.result.output, PATH_LINE_1 + HIGH_SPEED_LINE + ENDPOINT_LINES + progress_lines(image.size()));
    EXPECT_EQ(run.log, download_log(image.size()));
    EXPECT_EQ(run.memory, image);
}

TEST(Download, UnpluggedProbeStopsTheDownloadWithoutFinish) {
    TempDir dir;
    write_file(dir.file("image.bin"), random_bytes(1000, 9));
    const DapsimRun run = dapsim({"--unplug-after", "3"}, {DAPLOAD_BIN, dir.file("image.bin")});

    expect_ended_by_itself(run.result, 1);
    EXPECT_EQ(run.result.output, PATH_LINE_1 + HIGH_SPEED_LINE + ENDPOINT_LINES +
                                     "0,1000 bytes left.\n1,872 bytes left.\n2,744 bytes left.\n"
                                     "Write failed at 0x1b040180.\n");
    EXPECT_EQ(run.log, write_log(3 * CHUNK));
    EXPECT_LT(run.result.seconds, 10.0);
}

TEST(Download, MissingImageSendsNothing) {
    TempDir dir;
    const DapsimRun run = dapsim({}, {DAPLOAD_BIN, dir.file("missing.bin")});

    expect_ended_by_itself(run.result, 1);
    EXPECT_EQ(run.result.output, PATH_LINE_1 + HIGH_SPEED_LINE + ENDPOINT_LINES + "File open error.\n");
    EXPECT_EQ(run.log, "");
}

// Without arguments the image is defaultl.bin beside the executable, found
// through the path the executable was started by, whatever the current
// directory is.
TEST(Download, NoArgumentsLoadsDefaultImageBesideTheExecutable) {
    TempDir dir;
    const std::filesystem::path tool_dir = dir.path / "tool";
    std::filesystem::create_directory(tool_dir);
    std::filesystem::copy_file(DAPLOAD_BIN, tool_dir / "dapload");
    const std::vector<uint8_t> image = random_bytes(200, 10);
    write_file((tool_dir / "defaultl.bin").string(), image);
    write_file(dir.file("defaultl.bin"), random_bytes(200, 11));  // the current directory's is not used

    const DapsimRun run = dapsim({}, {(tool_dir / "dapload").string()}, dir.path.string());

    expect_ended_by_itself(run.result);
    EXPECT_EQ(run.result.output, PATH_LINE_1 + HIGH_SPEED_LINE + ENDPOINT_LINES + progress_lines(image.size()));
    EXPECT_EQ(run.memory, image);
}

TEST(ReadBack, FileHoldsTargetMemory) {
    TempDir dir;
    const std::vector<uint8_t> memory = random_bytes(0x10000 + 512, 12);
    write_file(dir.file("memory-in.bin"), memory);
    const DapsimRun run = dapsim({"--memory-in", dir.file("memory-in.bin")}, {READBACK_BIN, dir.file("readback.bin")});

    expect_ended_by_itself(run.result);
    EXPECT_EQ(run.result.output, PATH_LINE_1 + HIGH_SPEED_LINE + ENDPOINT_LINES);
    const std::vector<uint8_t> expected(memory.begin(), memory.begin() + 0x10000);
    EXPECT_EQ(read_file(dir.file("readback.bin")), expected);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), '\n'), 512);
    EXPECT_EQ(run.log.substr(0, 22), "read 0x1b040000 128\nre");
}

}  // namespace
