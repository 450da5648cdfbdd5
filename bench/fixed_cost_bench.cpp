// A run's fixed cost: dapload against the minimal C loader on libusb
// (minimal_loader.c), both doing an empty download under dapsim, with one
// probe and with nine devices on the bus (--foreign --probes 3).
//
// Each round runs /bin/true, the minimal loader and every dapload given,
// in an order that turns from round to round, so that drift of the machine
// falls on all of them alike. A program's cost in a round is its time less
// that round's /bin/true, which takes out what process start-up and the
// umockdev preload cost. The tables give the median of those differences
// and its ratio to the minimal loader's, for the wall time (what a user
// waits, the 5 ms drain read included) and for the CPU time.
//
// Each dapload runs twice a round: as it is, and choosing its probe with
// DAPLOAD_PROBE (by the serial number of the probe it takes anyway, the
// last one), which reads every probe's serial number on the way.
//
// Two ways to run each program under dapsim:
//   each run its own `dapsim LAYOUT -- PROGRAM`, against `dapsim LAYOUT --
//   /bin/true` (the default): the whole cost, dapsim's set-up of the
//   emulated bus taken out by the difference; the CPU time is dapsim's and
//   the program's together;
//   --one-bus: all rounds of a layout inside one dapsim session, each
//   program started directly: dapsim's set-up, and its noise, stay out of
//   the clock; the CPU time is the program's alone.
//
// Usage: fixed_cost_bench [--rounds N] [--one-bus] [DAPLOAD...]
//        (DAPLOAD defaults to the one built beside this program; give two
//        to compare builds side by side in one run)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
using Words = std::vector<std::string>;

struct Layout {
    const char* name;
    Words options;
    const char* last_serial;  // of the probe dapload takes
};

const Layout LAYOUTS[] = {
    {"one probe", {}, "DAPSIM1001"},
    {"nine devices", {"--foreign", "--probes", "3"}, "DAPSIM1003"},
};

constexpr const char* PROBE_CHOICE = "DAPLOAD_PROBE=";

struct Times {
    double wall_ms = -1;  // negative: the run failed and measures nothing
    double cpu_ms = 0;
};

struct Program {
    std::string label;
    Words command;
    bool chooses = false;  // runs with DAPLOAD_PROBE set to the layout's last probe
    std::vector<double> wall_ms;  // per round, less /bin/true
    std::vector<double> cpu_ms;
};

double ms_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) * 1e-3;
}

Words under_dapsim(const Layout& layout, const Words& command) {
    Words words = {DAPSIM_BIN};
    words.insert(words.end(), layout.options.begin(), layout.options.end());
    words.push_back("--");
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

// One run, standard input and output on /dev/null. The usage of a dapsim
// run includes its command's, which dapsim waits for.
Times run(Words words, const std::string& choice) {
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
    std::string choice_variable = PROBE_CHOICE + choice;
    if (!choice.empty()) environment.push_back(choice_variable.data());
    environment.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return {wall_ms, ms_of(usage.ru_utime) + ms_of(usage.ru_stime)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The rounds of one layout. Without a layout the programs are started
// directly: this process already runs inside dapsim.
bool measure(const Layout* layout, const char* last_serial, int rounds, std::vector<Program>& programs) {
    const Words baseline = {"/bin/true"};
    const size_t slots = programs.size() + 1;  // slot 0 is /bin/true
    for (int round = 0; round < rounds; ++round) {
        std::vector<Times> times(slots);
        for (size_t k = 0; k < slots; ++k) {
            const size_t slot = (k + static_cast<size_t>(round)) % slots;
            const Words& command = slot == 0 ? baseline : programs[slot - 1].command;
            const bool chooses = slot != 0 && programs[slot - 1].chooses;
            times[slot] = run(layout != nullptr ? under_dapsim(*layout, command) : command,
                              chooses ? std::string(last_serial) : std::string());
            if (times[slot].wall_ms < 0) {
                std::fprintf(stderr, "fixed_cost_bench: %s failed under dapsim\n", command.front().c_str());
                return false;
            }
        }
        for (size_t i = 0; i < programs.size(); ++i) {
            programs[i].wall_ms.push_back(times[i + 1].wall_ms - times[0].wall_ms);
            programs[i].cpu_ms.push_back(times[i + 1].cpu_ms - times[0].cpu_ms);
        }
    }
    return true;
}

// This program's own path, for dapsim to start it again inside the bus.
std::string self_path() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string("fixed_cost_bench");
}

void report(const char* layout_name, const std::vector<Program>& programs) {
    const double wall_floor = median(programs[0].wall_ms);
    const double cpu_floor = median(programs[0].cpu_ms);
    std::printf("\n%-47s %9s %7s %9s %7s\n", layout_name, "wall", "ratio", "cpu", "ratio");
    for (size_t i = 0; i < programs.size(); ++i) {
        const Program& program = programs[i];
        const double wall = median(program.wall_ms);
        const double cpu = median(program.cpu_ms);
        std::printf("  %-45s %6.2f ms %6.2fx %6.2f ms %6.2fx\n", program.label.c_str(), wall, wall / wall_floor, cpu,
                    cpu / cpu_floor);
        // The run that chooses its probe follows its plain twin.
        if (program.chooses && i > 0) {
            std::printf("    DAPLOAD_PROBE set against unset: wall %.3fx, cpu %.3fx\n",
                        wall / median(programs[i - 1].wall_ms), cpu / median(programs[i - 1].cpu_ms));
        }
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 41;
    bool one_bus = false;
    const char* inside = nullptr;  // the layout this instance measures inside dapsim
    Words loaders;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--one-bus") == 0) {
            one_bus = true;
        } else if (std::strcmp(argv[i], "--inside") == 0 && i + 1 < argc) {
            inside = argv[++i];
        } else {
            loaders.emplace_back(argv[i]);
        }
    }
    if (loaders.empty()) loaders.emplace_back(DAPLOAD_BIN);

    char image[] = "/tmp/fixed_cost_bench_XXXXXX";
    const int fd = mkstemp(image);
    if (fd < 0) {
        std::perror("fixed_cost_bench: image");
        return 1;
    }
    close(fd);  // an empty image: the run is all fixed cost

    std::vector<Program> programs = {{"minimal loader", {MINIMAL_LOADER_BIN, image}, false, {}, {}}};
    for (const std::string& loader : loaders) {
        programs.push_back({loader, {loader, image}, false, {}, {}});
        programs.push_back({loader + " (DAPLOAD_PROBE)", {loader, image}, true, {}, {}});
    }

    int status = 0;
    if (inside != nullptr) {
        const Layout* named = nullptr;
        for (const Layout& layout : LAYOUTS) {
            if (std::strcmp(layout.name, inside) == 0) named = &layout;
        }
        if (named != nullptr && measure(nullptr, named->last_serial, rounds, programs)) {
            report(inside, programs);
        } else {
            status = 1;
        }
        unlink(image);
        return status;
    }

    std::printf("Empty download under dapsim: median over %d rounds of (run - /bin/true), %s\n", rounds,
                one_bus ? "all runs of a layout on one emulated bus" : "each run under its own dapsim");
    std::fflush(stdout);
    for (const Layout& layout : LAYOUTS) {
        if (one_bus) {
            Words self = {self_path(), "--rounds", std::to_string(rounds), "--inside", layout.name};
            self.insert(self.end(), loaders.begin(), loaders.end());
            // The inner instance prints its own table.
            Words words = under_dapsim(layout, self);
            std::vector<char*> args;
            for (std::string& word : words) args.push_back(word.data());
            args.push_back(nullptr);
            pid_t child = 0;
            int child_status = 0;
            if (posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) != 0 ||
                waitpid(child, &child_status, 0) != child || !WIFEXITED(child_status) ||
                WEXITSTATUS(child_status) != 0) {
                status = 1;
                break;
            }
            continue;
        }
        if (!measure(&layout, layout.last_serial, rounds, programs)) {
            status = 1;
            break;
        }
        report(layout.name, programs);
        for (Program& program : programs) {
            program.wall_ms.clear();
            program.cpu_ms.clear();
        }
    }
    unlink(image);
    return status;
}
