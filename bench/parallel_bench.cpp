// Several probes loaded at once: four dapload runs on four probes, each
// choosing its own with DAPLOAD_PROBE, against one run of the same image on
// one probe, side by side on one emulated bus (dapsim --probes 4). Rounds
// alternate the two so that drift of the machine falls on both alike; the
// table gives the median wall time of each and their ratio.
//
// Usage: parallel_bench [--rounds N] [--size BYTES] [DAPLOAD]
//        (DAPLOAD defaults to the one built beside this program)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PROBES = 4;

// Starts dapload on the probe at port 1-N, output to /dev/null; 0 when it failed to start.
pid_t start(const std::string& dapload, const std::string& image, int probe) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
    variables.push_back("DAPLOAD_PROBE=1-" + std::to_string(probe));
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string program = dapload;
    std::string argument = image;
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : 0;
}

// The wall time of `count` runs started together, in ms; negative when one failed.
double runs_at_once(const std::string& dapload, const std::string& image, int count) {
    const auto begin = Clock::now();
    std::vector<pid_t> children;
    for (int probe = 1; probe <= count; ++probe) children.push_back(start(dapload, image, probe));
    bool good = true;
    for (const pid_t child : children) {
        int status = 0;
        good = good && child != 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    return good ? ms : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string self_path() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string("parallel_bench");
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    long size = 256 * 1024;
    bool inside = false;
    std::string dapload = DAPLOAD_BIN;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            size = std::max(1L, std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--inside") == 0) {
            inside = true;
        } else {
            dapload = argv[i];
        }
    }
    if (!inside) {
        // The same program again, inside one emulated bus of four probes.
        std::vector<std::string> words = {DAPSIM_BIN, "--probes", std::to_string(PROBES), "--", self_path(),
                                          "--inside", "--rounds", std::to_string(rounds), "--size",
                                          std::to_string(size), dapload};
        std::vector<char*> args;
        for (std::string& word : words) args.push_back(word.data());
        args.push_back(nullptr);
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child) {
            return 1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }

    char image[] = "/tmp/parallel_bench_XXXXXX";
    const int fd = mkstemp(image);
    if (fd < 0) return 1;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    std::vector<double> one;
    std::vector<double> four;
    for (int round = 0; round < rounds && written; ++round) {
        const bool one_first = round % 2 == 0;
        const double a = runs_at_once(dapload, image, one_first ? 1 : PROBES);
        const double b = runs_at_once(dapload, image, one_first ? PROBES : 1);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "parallel_bench: a run failed\n");
            unlink(image);
            return 1;
        }
        one.push_back(one_first ? a : b);
        four.push_back(one_first ? b : a);
    }
    unlink(image);
    if (!written) return 1;
    std::printf("A %ld-byte image under dapsim, median wall time over %d rounds\n", size, rounds);
    std::printf("  one run on one probe          %8.1f ms\n", median(one));
    std::printf("  %d runs at once on %d probes    %8.1f ms   %.2fx\n", PROBES, PROBES, median(four),
                median(four) / median(one));
    return 0;
}
