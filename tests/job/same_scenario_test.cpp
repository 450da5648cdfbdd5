// The scenarios of tests/support/data/same_scenarios.txt through the fake
// platform: each gives the console transcript and command log the file
// holds. The Wine test DLLs run the same file (tests/win/wine_cases.py), so
// that the engine's two adapters cannot give the same probe different runs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/fault_options.h"
#include "tests/support/device_job_fixture.h"

namespace {

// One block of the file. image is the size in bytes of the image to download, not its content;
// settings holds the fault lines as written, for the test to parse.
struct Scenario {
    std::string name;
    std::string serial;
    size_t image = 0;
    std::vector<std::string> settings;
    std::string console;
    std::string log;
};

// Reads line by line with section as the parser's state: null means plain lines are settings,
// otherwise they are added to the text it points to. Blank lines are dropped everywhere, so
// neither expected text can hold one.
std::vector<Scenario> read_scenarios() {
    std::ifstream file(SAME_SCENARIOS);
    std::vector<Scenario> scenarios;
    std::string line;
    std::string* section = nullptr;
    while (std::getline(file, line)) {
        if (line.rfind("== ", 0) == 0) {
            scenarios.emplace_back();
            std::istringstream(line.substr(3)) >> scenarios.back().name >> scenarios.back().serial >>
                scenarios.back().image;
            // emplace_back may have moved the scenarios, so a pointer into an older one must not
            // be used again; null also sends the lines after a header to settings.
            section = nullptr;
        } else if (line == "-- console" || line == "-- log") {
            section = line == "-- log" ? &scenarios.back().log : &scenarios.back().console;
        } else if (section != nullptr && !line.empty()) {
            *section += line + "\n";
        } else if (!scenarios.empty() && !line.empty()) {
            scenarios.back().settings.push_back(line);
        }
    }
    return scenarios;
}

class SameScenario : public DeviceJobTest {};

TEST_F(SameScenario, GivesTheTranscriptAndLogTheWineDllsGive) {
    const std::vector<Scenario> scenarios = read_scenarios();
    // A file that cannot be opened yields no scenarios, and the loop would then pass without
    // checking anything.
    ASSERT_GE(scenarios.size(), 5u) << SAME_SCENARIOS;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        fake_reset();
        FaultOptions faults;
        for (const std::string& setting : s.settings) {
            // A line "name 3" splits into "name" and "3". Without a space, find gives npos, so
            // substr(0, npos) keeps the whole line as the name and the value is empty.
            const size_t space = setting.find(' ');
            const std::string value = space == std::string::npos ? "" : setting.substr(space + 1);
            std::string reason;
            ASSERT_TRUE(parse_fault(setting.substr(0, space), value, &faults, &reason)) << setting << ": " << reason;
        }
        FakeProbeConfig config;
        config.path = L"\\\\?\\usb#vid_1209&pid_0001#" + std::wstring(s.serial.begin(), s.serial.end()) +
                      L"#{cdb3b5ad-293b-4663-aa36-1aae46463776}";
        config.stale_reply = faults.stale_reply;
        fake_add_probe(config);
        fake_probe(0).faults = faults.firmware;
        const std::string image = dir.file(s.name + ".bin");
        write_file(image, random_bytes(s.image, 7));

        EXPECT_EQ(run(JobMode::download, image), s.console);
        EXPECT_EQ(probe_log(fake_probe(0).log), s.log);
        expect_everything_released();
    }
}

}  // namespace
