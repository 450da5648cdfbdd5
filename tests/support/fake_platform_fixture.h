// The fake platform for one test at a time: reset before and after each
// test, so that no probe, injected failure or call record crosses from one
// test into the next; and the checks the fake-platform tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "sim/fake_platform/fake_platform.h"
#include "tests/support/console.h"
#include "tests/support/transcript.h"

class FakePlatformTest : public testing::Test {
protected:
    void SetUp() override { fake_reset(); }
    void TearDown() override { fake_reset(); }
};

// A fake probe's device path as the console shows it (the fake's paths
// are ASCII, so each wide character is one byte).
inline std::string console_path(const FakeProbeConfig& probe = {}) {
    return std::string(probe.path.begin(), probe.path.end());
}

inline std::string fake_path_line(const FakeProbeConfig& probe = {}) {
    return path_line(console_path(probe));
}

// What a job prints once the link to this probe is open.
inline std::string fake_link_lines(const FakeProbeConfig& probe = {},
                                   const std::string& speed_line = HIGH_SPEED_LINE) {
    return link_lines(console_path(probe), speed_line);
}

// Nothing the platform handed out is still held: device handles, WinUSB
// interfaces, device information sets (less those whose release the
// platform itself refused) and local-heap blocks.
inline void expect_everything_released(size_t sets_refused = 0) {
    EXPECT_EQ(fake_open_devices(), 0u) << "device handle left open";
    EXPECT_EQ(fake_open_interfaces(), 0u) << "WinUSB interface left open";
    EXPECT_EQ(fake_open_device_sets(), sets_refused) << "device information set left open";
    EXPECT_EQ(fake_local_blocks(), 0u) << "local-heap block left allocated";
}

// Position of the first call of a function in the call record, or npos.
inline size_t first_call(const char* function) {
    const auto& calls = fake_calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].function == function) return i;
    }
    return std::string::npos;
}
