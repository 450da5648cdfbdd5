// What the benchmarks that run dapload under dapsim share: starting a
// program quietly with variables of its own, waiting for it, starting this
// benchmark again inside one emulated bus, and the median.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

using Words = std::vector<std::string>;

// Starts words[0] with the environment plus `variables` ("NAME=value"),
// standard input and output on /dev/null; 0 when it could not start.
pid_t start_quietly(const Words& words, const Words& variables);

// Whether the program ended with status 0.
bool ended_well(pid_t child);

// This program's own path.
std::string self_path();

// Runs this program again with `arguments` inside dapsim with its
// `options`, and returns its exit status.
int run_inside_dapsim(const std::string& dapsim, const Words& options, const Words& arguments);

double median(std::vector<double> values);

// The command line of a benchmark that runs dapload inside one dapsim:
// [--rounds N] [--size BYTES] [DAPLOAD]; --inside marks the run in dapsim.
struct BenchArgs {
    int rounds = 15;
    long size = 256 * 1024;
    bool inside = false;
    std::string dapload;
};
BenchArgs parse_bench_args(int argc, char** argv, const std::string& dapload);

// Runs this program again inside dapsim with its options and the same
// arguments, marked --inside; its exit status.
int rerun_inside(const std::string& dapsim, const Words& options, const BenchArgs& args);
