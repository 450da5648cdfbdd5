// Soak through the real binary: dapload under dapsim, again and again, with
// random images and the plug pulled after a random number of vendor
// commands (dapsim's --unplug-after; sometimes never). After each run the
// probe holds the whole image or got no finish, dapload ended by itself
// with status 0 for a whole download and 1 for a broken one, and nothing piles up: no descriptor in this process, no
// testbed directory left by dapsim. DAPLOAD_SOAK_RUNS changes the count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/dapsim_run.h"
#include "tests/hardening/soak_plan.h"
#include "tests/hardening/soak_support.h"
#include "tests/support/temp_dir.h"

namespace {

// umockdev's testbeds live in the temporary directory as umockdev.XXXXXX;
// the runs get a temporary directory of their own, so that tests running
// alongside cannot change the count.
size_t testbeds_left(const std::filesystem::path& directory) {
    size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(directory, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        count += it->path().filename().string().rfind("umockdev.", 0) == 0 ? 1 : 0;
    }
    return count;
}

TEST(Soak, DownloadsThroughTheRealBinaryUnderDapsim) {
    const unsigned runs = soak_runs(150);
    std::mt19937 random(0xD5);
    TempDir dir;
    const std::string path = dir.file("image.bin");
    SoakTotals totals;
    TempDir temporary;
    setenv("TMPDIR", temporary.path.c_str(), 1);
    const size_t descriptors = open_descriptors();
    double slowest = 0;
    for (unsigned run = 1; run <= runs; ++run) {
        const SoakPlan plan = soak_plan(random, 4 * 1024, {SoakFault::unplug});
        const std::vector<uint8_t> image = random_bytes(plan.image_size, run);
        write_file(path, image);
        std::vector<std::string> dapsim = {DAPSIM_BIN};
        if (plan.fault == SoakFault::unplug) dapsim.insert(dapsim.end(), {"--unplug-after", std::to_string(plan.at)});

        const DapsimRun result = run_dapsim(dapsim, {DAPLOAD_BIN, path}, 60);
        ASSERT_FALSE(result.result.timed_out) << "run " << run << " hung";
        slowest = std::max(slowest, result.result.seconds);
        const SoakOutcome outcome = soak_judge(soak_parse_log(result.log), result.memory, image);
        // A plug pulled after the finish arrived may still take its reply.
        if (plan.fault == SoakFault::none) {
            EXPECT_EQ(result.result.status, 0) << result.result.errors;
        }
        if (!outcome.finished) {
            EXPECT_EQ(result.result.status, 1) << result.result.errors;
        }
        const std::string problem = soak_account(totals, plan, outcome);
        EXPECT_EQ(problem, "") << result.result.output;
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    unsetenv("TMPDIR");
    EXPECT_EQ(testbeds_left(temporary.path), 0u) << "dapsim left testbeds behind";
    EXPECT_EQ(totals.data_lost, 0u);
    std::printf("%s; slowest run %.2f s\n", soak_summary("dapsim", totals).c_str(), slowest);
    RecordProperty("soak", soak_summary("dapsim", totals));
}

}  // namespace
