// Several probes loaded at once: four dapload runs on four probes, each
// choosing its own with DAPLOAD_PROBE, against one run of the same image on
// one probe, side by side on one emulated bus (dapsim --probes 4). Rounds
// alternate the two so that drift of the machine falls on both alike; the
// table gives the median wall time of each and their ratio.
//
// Usage: parallel_bench [--rounds N] [--size BYTES] [DAPLOAD]
//        (DAPLOAD defaults to the one built beside this program)
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_image.h"
#include "bench/bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PROBES = 4;

// The wall time of `count` runs started together on probes 1-1, 1-2, ...,
// in ms; negative when one failed.
double runs_at_once(const std::string& dapload, const std::string& image, int count) {
    const auto begin = Clock::now();
    std::vector<pid_t> children;
    for (int probe = 1; probe <= count; ++probe) {
        children.push_back(start_quietly({dapload, image}, {"DAPLOAD_PROBE=1-" + std::to_string(probe)}));
    }
    bool good = true;
    for (const pid_t child : children) good = ended_well(child) && good;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    return good ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchArgs args = parse_bench_args(argc, argv, DAPLOAD_BIN);
    if (!args.inside) return rerun_inside(DAPSIM_BIN, {"--probes", std::to_string(PROBES)}, args);
    const int rounds = args.rounds;
    const long size = args.size;
    const std::string& dapload = args.dapload;
    const BenchImage image(static_cast<size_t>(size));
    if (!image.written) return 1;
    std::vector<double> one;
    std::vector<double> four;
    for (int round = 0; round < rounds; ++round) {
        const bool one_first = round % 2 == 0;
        const double a = runs_at_once(dapload, image.path, one_first ? 1 : PROBES);
        const double b = runs_at_once(dapload, image.path, one_first ? PROBES : 1);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "parallel_bench: a run failed\n");
            return 1;
        }
        one.push_back(one_first ? a : b);
        four.push_back(one_first ? b : a);
    }
    std::printf("A %ld-byte image under dapsim, median wall time over %d rounds\n", size, rounds);
    std::printf("  one run on one probe          %8.1f ms\n", median(one));
    std::printf("  %d runs at once on %d probes    %8.1f ms   %.2fx\n", PROBES, PROBES, median(four),
                median(four) / median(one));
    return 0;
}
