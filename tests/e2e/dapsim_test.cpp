// The dapsim harness itself: its command line, and that it hands back the
// command's exit status, since scripts and tests depend on both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/usb/dapsim_options.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Words = std::vector<std::string>;

TEST(DapsimOptions, ReadsEveryOptionAndTheCommand) {
    std::string error;
    const auto options = parse_dapsim_options({"--probes", "3", "--speed", "full", "--deny-access", "--memory-in", "in",
                                               "--memory-out", "out", "--log", "log", "--unplug-after", "7", "--",
                                               "dapload", "--probes", "image.bin"},
                                              &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->probes, 3u);
    EXPECT_EQ(options->speed, UsbSpeed::full);
    EXPECT_TRUE(options->deny_access);
    EXPECT_EQ(options->memory_in, "in");
    EXPECT_EQ(options->memory_out, "out");
    EXPECT_EQ(options->log, "log");
    EXPECT_EQ(options->unplug_after, 7u);
    EXPECT_EQ(options->command, (Words{"dapload", "--probes", "image.bin"}));
}

TEST(DapsimOptions, DefaultsToOneHighSpeedProbe) {
    std::string error;
    const auto options = parse_dapsim_options({"--", "true"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->probes, 1u);
    EXPECT_EQ(options->speed, UsbSpeed::high);
    EXPECT_FALSE(options->deny_access);
    EXPECT_EQ(options->unplug_after, 0u);
}

TEST(DapsimOptions, RefusesWhatItDoesNotKnow) {
    const Words cases[] = {
        {},
        {"--"},
        {"true"},
        {"--probes", "--", "true"},
        {"--probes", "two", "--", "true"},
        {"--probes", "-1", "--", "true"},
        {"--probes", "127", "--", "true"},
        {"--speed", "super", "--", "true"},
        {"--unplug-after", "1x", "--", "true"},
        {"--verbose", "--", "true"},
        {"--log"},
    };
    for (const Words& words : cases) {
        std::string error;
        EXPECT_FALSE(parse_dapsim_options(words, &error)) << testing::PrintToString(words);
        EXPECT_FALSE(error.empty());
    }
}

TEST(Dapsim, ExitsWithTheCommandStatus) {
    const struct {
        Words command;
        int status;
    } cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 7"}, 7},
        {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
        {{"/nonexistent/command"}, 127},
    };
    for (const auto& c : cases) {
        Words words = {DAPSIM_BIN, "--"};
        words.insert(words.end(), c.command.begin(), c.command.end());
        const ProcessResult result = run_process(words, 30);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, c.status) << c.command.front() << ": " << result.errors;
    }
}

// The command sees the emulated bus through the preload and the testbed.
TEST(Dapsim, CommandRunsWithTheEmulatedBus) {
    const ProcessResult result =
        run_process({DAPSIM_BIN, "--probes", "2", "--", "sh", "-c",
                     "echo \"$LD_PRELOAD\"; cat /sys/bus/usb/devices/1-2:1.0/interface"},
                    30);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, "libumockdev-preload.so.0\nCMSIS-DAP v2 Interface\n");
}

TEST(Dapsim, MissingMemoryImageIsRefusedBeforeTheCommandRuns) {
    TempDir dir;
    const ProcessResult result =
        run_process({DAPSIM_BIN, "--memory-in", dir.file("missing.bin"), "--", "sh", "-c", "echo ran"}, 30);
    EXPECT_EQ(result.status, 125);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find("missing.bin"), std::string::npos) << result.errors;
}

}  // namespace
