// Soak through libusb in one process: the real platform layer on libusb
// against an emulated probe on umockdev (the test runs with
// libumockdev-preload.so.0 preloaded), with the probe model's faults at
// random points. A probe that never answers is left out: with no transfer
// time-out the tool waits for it, by design. Open descriptors (device nodes
// among them) and the heap must not grow. One bus serves the whole run, its
// probe made new before each download: umockdev 0.17 itself keeps two
// descriptors of every testbed it ever made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

// The platform's names first: glib then keeps their TRUE and FALSE.
#include "transfer/device_job.h"
#include "transfer/transfer.h"

#include "sim/usb/probe_bus.h"
#include "tests/hardening/soak_plan.h"
#include "tests/hardening/soak_support.h"
#include "tests/support/console.h"
#include "tests/support/temp_dir.h"

namespace {

const std::vector<SoakFault> USB_FAULTS = {SoakFault::fail_transfer, SoakFault::short_reply,  SoakFault::long_reply,
                                           SoakFault::garbage_reply, SoakFault::empty_reply,  SoakFault::forged_reply,
                                           SoakFault::unplug};

bool under_umockdev() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

TEST(Soak, DownloadsThroughLibusbInProcess) {
    if (!under_umockdev()) GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";
    quiet_standard_input();
    const unsigned runs = soak_runs(200);
    std::mt19937 random(0x5B0A);
    TempDir dir;
    const std::string path = dir.file("image.bin");
    SoakTotals totals;
    size_t descriptors = 0;
    size_t heap = 0;
    std::string error;
    const std::unique_ptr<ProbeBus> bus = probe_bus_create(1, UsbSpeed::high, 64 * 1024, &error);
    ASSERT_TRUE(bus) << error;
    EmulatedProbe& probe = *bus->probes[0];
    for (unsigned run = 1; run <= runs; ++run) {
        const SoakPlan plan = soak_plan(random, 4 * 1024, USB_FAULTS);
        const std::vector<uint8_t> image = random_bytes(plan.image_size, run);
        write_file(path, image);
        emulated_probe_drop_urbs(probe);
        {
            std::lock_guard<std::mutex> hold(probe.lock);
            probe.model = probe_make(64 * 1024);  // plugged in again, memory and log cleared
            probe.claimed = false;
            probe.model.faults = soak_faults(plan);
            for (size_t i = 0; i < image.size(); ++i) probe.model.memory[i] = static_cast<uint8_t>(~image[i]);
        }

        const std::string console = console_of([&] { run_device_job(JobMode::download, path.c_str()); });

        std::string problem;
        {
            std::lock_guard<std::mutex> hold(probe.lock);
            problem = soak_account(totals, plan, soak_judge(probe.model.log, probe.model.memory, image));
        }
        EXPECT_EQ(problem, "") << console;
        if (run == std::min(runs, 10u)) {
            descriptors = steady_open_descriptors();
            heap = heap_in_use();
        }
    }
    EXPECT_EQ(steady_open_descriptors(), descriptors);
    EXPECT_LT(heap_in_use(), heap + 1024 * 1024) << "heap grew from " << heap;
    EXPECT_EQ(totals.data_lost, 0u);
    std::printf("%s\n", soak_summary("libusb in process", totals).c_str());
    RecordProperty("soak", soak_summary("libusb in process", totals));
}

}  // namespace
