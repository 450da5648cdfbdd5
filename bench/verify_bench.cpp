// What DAPLOAD_VERIFY costs: the same download with and without the
// read-back before the finish, side by side on one emulated bus (dapsim),
// in rounds that alternate which goes first. The extra is the read
// exchanges alone, one per chunk, each as long as a write's: a verified
// download should cost about twice the plain one, and at most 2.05x.
//
// Usage: verify_bench [--rounds N] [--size BYTES] [DAPLOAD]
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_image.h"
#include "bench/bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double one_run(const std::string& dapload, const std::string& image, bool verify) {
    const auto begin = Clock::now();
    const bool good = ended_well(start_quietly({dapload, image}, {verify ? "DAPLOAD_VERIFY=1" : "DAPLOAD_VERIFY="}));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    return good ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchArgs args = parse_bench_args(argc, argv, DAPLOAD_BIN);
    if (!args.inside) return rerun_inside(DAPSIM_BIN, {}, args);
    const int rounds = args.rounds;
    const long size = args.size;
    const std::string& dapload = args.dapload;
    const BenchImage image(static_cast<size_t>(size));
    if (!image.written) return 1;
    std::vector<double> plain;
    std::vector<double> verified;
    for (int round = 0; round < rounds; ++round) {
        const bool plain_first = round % 2 == 0;
        const double a = one_run(dapload, image.path, !plain_first);
        const double b = one_run(dapload, image.path, plain_first);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "verify_bench: a run failed\n");
            return 1;
        }
        plain.push_back(plain_first ? a : b);
        verified.push_back(plain_first ? b : a);
    }
    std::printf("A %ld-byte image under dapsim, median wall time over %d rounds\n", size, rounds);
    std::printf("  download                      %8.1f ms\n", median(plain));
    std::printf("  download, DAPLOAD_VERIFY=1    %8.1f ms   %.2fx\n", median(verified), median(verified) / median(plain));
    return 0;
}
