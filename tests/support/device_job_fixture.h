// A whole device job over the fake platform, with the job's files in a
// private directory: its console, and whether it reported success.
#pragma once

#include <string>

#include "tests/support/fake_platform_fixture.h"
#include "tests/support/temp_dir.h"
#include "transfer/device_job.h"

class DeviceJobTest : public FakePlatformTest {
protected:
    // The job's console; what it returned is kept in worked.
    std::string run(JobMode mode, const std::string& path) {
        return console_of([&] { worked = run_device_job(mode, path.c_str()); });
    }

    TempDir dir;
    bool worked = false;
};
