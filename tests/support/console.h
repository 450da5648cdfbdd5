// What code under test prints, as the console shows it.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Standard output of fn.
template <typename Fn>
std::string console_of(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}
