/*
 * Launches programs with posix_spawn and turns their wait status into a simple result.
 * start_quietly returns without waiting, so its process id goes to ended_well to be reaped, while
 * run_inside_dapsim blocks until its child ends. rerun_inside writes parsed settings back as the
 * flags parse_bench_args reads.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// The list points into the strings of words, so words must outlive it and stay unchanged; the null
// entry marks the end for posix_spawn.
std::vector<char*> pointers(Words& words) {
    std::vector<char*> list;
    for (std::string& word : words) list.push_back(word.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

pid_t start_quietly(const Words& words, const Words& variables) {
    Words environment = variables;
    // Inherited variables go after the given ones, so a getenv that scans from the front finds the
    // given value first when a name occurs twice.
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
    Words arguments = words;
    std::vector<char*> envp = pointers(environment);
    std::vector<char*> argv = pointers(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : 0;
}

bool ended_well(pid_t child) {
    int status = 0;
    // Zero is tested first because waitpid would take it as any child in the process group.
    return child != 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string self_path() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminator, so the length sets the end; a failure gives an empty string.
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

int run_inside_dapsim(const std::string& dapsim, const Words& options, const Words& arguments) {
    Words words = {dapsim};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("--");
    words.push_back(self_path());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(words);
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(child, &status, 0) != child) {
        return 1;
    }
    // A child ended by a signal has no exit status and counts as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For 4, 1, 3, 2 the sorted middle pair is 2 and 3, giving 2.5.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

BenchArgs parse_bench_args(int argc, char** argv, const std::string& dapload) {
    BenchArgs args;
    args.dapload = dapload;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            // atoi gives 0 for text without a number, which is raised to 1 here.
            args.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            args.size = std::max(1L, std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--inside") == 0) {
            args.inside = true;
        } else {
            args.dapload = argv[i];
        }
    }
    return args;
}

int rerun_inside(const std::string& dapsim, const Words& options, const BenchArgs& args) {
    return run_inside_dapsim(dapsim, options,
                             {"--inside", "--rounds", std::to_string(args.rounds), "--size", std::to_string(args.size),
                              args.dapload});
}
