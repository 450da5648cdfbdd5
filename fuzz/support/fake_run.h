// One fuzz run's hold on the fake platform: the platform starts empty and
// is emptied again when the run ends, so that a run frees everything it
// allocates and libFuzzer's leak check never has to run an input twice.
#pragma once

#include "sim/fake_platform/fake_platform.h"

struct FakeRun {
    FakeRun() { fake_reset(); }
    ~FakeRun() { fake_reset(); }
    FakeRun(const FakeRun&) = delete;
    FakeRun& operator=(const FakeRun&) = delete;
};
