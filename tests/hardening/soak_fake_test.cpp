// Soak over the fake platform: a long run of downloads in one process,
// each with a random image and, most of the time, one fault of any kind the
// probe model offers at a random point. After each, the probe holds the
// whole image or got no finish; no handle, descriptor or heap block is
// left over. DAPLOAD_SOAK_RUNS changes the count.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "sim/fake_platform/fake_platform.h"
#include "tests/hardening/soak_plan.h"
#include "tests/hardening/soak_support.h"
#include "tests/support/console.h"
#include "tests/support/temp_dir.h"
#include "transfer/device_job.h"
#include "transfer/transfer.h"

namespace {

const std::vector<SoakFault> ALL_FAULTS = {SoakFault::fail_transfer, SoakFault::short_reply,  SoakFault::long_reply,
                                           SoakFault::garbage_reply, SoakFault::empty_reply,  SoakFault::forged_reply,
                                           SoakFault::unplug};

TEST(Soak, DownloadsOverTheFakePlatform) {
    quiet_standard_input();
    const unsigned runs = soak_runs(1000);
    std::mt19937 random(0xDA910AD);
    TempDir dir;
    const std::string path = dir.file("image.bin");
    SoakTotals totals;
    size_t descriptors = 0;
    size_t heap = 0;
    for (unsigned run = 1; run <= runs; ++run) {
        const SoakPlan plan = soak_plan(random, 16 * 1024, ALL_FAULTS);
        const std::vector<uint8_t> image = random_bytes(plan.image_size, run);
        write_file(path, image);

        fake_reset();
        fake_set_recording(false);
        FakeProbeConfig config;
        config.memory_size = 64 * 1024;
        ProbeModel& probe = fake_probe(fake_add_probe(config));
        probe.faults = soak_faults(plan);
        // Memory the image never reached differs from it.
        for (size_t i = 0; i < image.size(); ++i) probe.memory[i] = static_cast<uint8_t>(~image[i]);

        const std::string console = console_of([&] { run_device_job(JobMode::download, path.c_str()); });

        ASSERT_EQ(fake_open_devices() + fake_open_interfaces() + fake_open_device_sets() + fake_local_blocks(), 0u)
            << "run " << run << " left something held";
        const std::string problem = soak_account(totals, plan, soak_judge(probe.log, probe.memory, image));
        EXPECT_EQ(problem, "") << console;
        if (run == std::min(runs, 20u)) {
            descriptors = open_descriptors();
            heap = heap_in_use();
        }
    }
    fake_reset();
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_LT(heap_in_use(), heap + 256 * 1024) << "heap grew from " << heap;
    EXPECT_EQ(totals.data_lost, 0u);
    std::printf("%s\n", soak_summary("the fake platform", totals).c_str());
    RecordProperty("soak", soak_summary("the fake platform", totals));
}

}  // namespace
