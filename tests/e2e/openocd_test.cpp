// A debugger that was not written for this project, OpenOCD with its stock
// CMSIS-DAP interface script, drives the emulated probe through the real
// libusb stack: it finds the v2 interface among the other devices, reads
// the identity, sets up SWD and gets through to the target, which is not
// there. Skipped where OpenOCD is not installed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

using Words = std::vector<std::string>;

struct OpenOcdCase {
    const char* name;
    Words options;  // dapsim's
    const char* serial;  // of the probe OpenOCD takes
};

void PrintTo(const OpenOcdCase& c, std::ostream* out) {
    *out << c.name;
}

const OpenOcdCase openocd_cases[] = {
    {"high_speed", {}, "DAPSIM1001"},
    {"full_speed", {"--speed", "full"}, "DAPSIM1001"},
    {"composite_among_foreign", {"--foreign", "--composite"}, "DAPSIM1001"},
    {"after_an_interrupted_run", {"--stale-reply"}, "DAPSIM1001"},
};

class OpenOcd : public testing::TestWithParam<OpenOcdCase> {};

TEST_P(OpenOcd, ReachesTheInterfaceAndStopsAtTheMissingTarget) {
    if (run_process({"sh", "-c", "command -v openocd"}, 30).status != 0) GTEST_SKIP() << "openocd is not installed";
    Words words = {DAPSIM_BIN};
    words.insert(words.end(), GetParam().options.begin(), GetParam().options.end());
    // A bare SWD debug port: no target script, so that only the interface
    // script and the probe are at work.
    words.insert(words.end(), {"--", "openocd", "-f", "interface/cmsis-dap.cfg", "-c", "transport select swd", "-c",
                               "swd newdap chip cpu -enable", "-c", "dap create chip.dap -chain-position chip.cpu",
                               "-c", "init", "-c", "shutdown"});
    const ProcessResult result = run_process(words, 60);
    const std::string& text = result.errors;  // OpenOCD logs to standard error
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1) << text;
    for (const std::string& line :
         {std::string("Info : CMSIS-DAP: Serial# = ") + GetParam().serial, std::string("Info : CMSIS-DAP: FW Version = 2.1.1"),
          std::string("Info : CMSIS-DAP: Interface Initialised (SWD)"),
          std::string("Info : SWCLK/TCK = 1 SWDIO/TMS = 1 TDI = 1 TDO = 1 nTRST = 1 nRESET = 1"),
          std::string("Info : CMSIS-DAP: Interface ready"), std::string("Error: Error connecting DP: cannot read IDR")}) {
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << "no line \"" << line << "\" in:\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, OpenOcd, testing::ValuesIn(openocd_cases), testing::PrintToStringParamName());

}  // namespace
