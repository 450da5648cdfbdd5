// Shared bits of the link tests: the fake platform reset per test, the
// console captured, and a probe's device path as the console shows it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/fake_platform/fake_platform.h"

class FakePlatformTest : public testing::Test {
protected:
    void SetUp() override { fake_reset(); }
    void TearDown() override { fake_reset(); }

    static void capture() { testing::internal::CaptureStdout(); }
    static std::string captured() { return testing::internal::GetCapturedStdout(); }
};

inline std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

inline std::string path_line(const FakeProbeConfig& probe) {
    return "Device path:  " + narrow(probe.path) + "\n";
}
