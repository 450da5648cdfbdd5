// Bus layouts through the real binary under dapsim: probes among a root
// hub, a CMSIS-DAP v1 (HID) probe with a serial port, a vendor-class bulk
// device with another interface string and one with none, an external hub
// with probes behind it, and composite probes whose v2 interface is
// interface 1. Only v2 interfaces are named
// and the last one takes the download; dapsim fails the run if any other
// device or interface received data.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/dapsim_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript.h"

namespace {

constexpr double DEADLINE_SECONDS = 30;

struct LayoutCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> paths;  // the v2 interfaces dapload must name, in bus order
    std::string speed_line = HIGH_SPEED_LINE;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

// With --foreign the root hub holds, port by port: the v1 probe, the first
// probe, the bulk device and an external hub; the hub holds the other
// probes, then the unnamed device.
const LayoutCase layout_cases[] = {
    {"root_hub_only", {"--probes", "0"}, {}},
    {"foreign_only", {"--probes", "0", "--foreign"}, {}},
    {"probe_among_foreign", {"--foreign"}, {"1-2:1.0"}},
    {"composite", {"--composite"}, {"1-1:1.1"}},
    {"two_probes_among_foreign", {"--foreign", "--probes", "2"}, {"1-2:1.0", "1-4.1:1.0"}},
    {"composites_among_foreign", {"--foreign", "--composite", "--probes", "2"}, {"1-2:1.1", "1-4.1:1.1"}},
    {"full_speed_composites_among_foreign",
     {"--foreign", "--composite", "--probes", "2", "--speed", "full"},
     {"1-2:1.1", "1-4.1:1.1"},
     "Device speed: 1 (Full speed).\n"},
    // Real probes put their maker's word before "CMSIS-DAP"; a vendor
    // string without it is no probe.
    {"maker_word_first", {"--interface-string", "Acme CMSIS-DAP"}, {"1-1:1.0"}},
    {"maker_word_first_composites_among_foreign",
     {"--foreign", "--composite", "--probes", "2", "--interface-string", "Acme CMSIS-DAP v2"},
     {"1-2:1.1", "1-4.1:1.1"}},
    {"vendor_string_without_the_mark", {"--interface-string", "Acme Debug Probe"}, {}},
};

class BusLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(BusLayout, OnlyV2InterfacesAreNamedAndUsed) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(300, 21);
    write_file(dir.file("image.bin"), image);
    const std::vector<std::string> words = dapsim_words(DAPSIM_BIN, c.options);
    const DapsimRun run = run_dapsim(words, {DAPLOAD_BIN, dir.file("image.bin")}, DEADLINE_SECONDS);

    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, c.paths.empty() ? 1 : 0) << run.result.errors;
    if (c.paths.empty()) {
        EXPECT_EQ(run.result.output, "Error 259.Can not find cmsis dap device.\n");
        EXPECT_EQ(run.log, "");
        return;
    }
    std::string expected;
    for (const std::string& path : c.paths) expected += path_line(path);
    expected += c.speed_line + ENDPOINT_LINES + progress_lines(image.size());
    EXPECT_EQ(run.result.output, expected);
    EXPECT_EQ(run.log, download_log(image.size()));
    EXPECT_EQ(run.memory, image);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BusLayout, testing::ValuesIn(layout_cases), testing::PrintToStringParamName());

}  // namespace
