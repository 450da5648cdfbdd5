// dapsim: runs a command with emulated CMSIS-DAP probes on USB, through the
// real libusb stack (umockdev), and exits with the command's status.
// Afterwards it writes the target memory and the vendor command log of the
// probe that received vendor commands. A run that sent data to a device or
// interface that is not a probe's v2 pipes, or that left a probe's kernel
// driver detached, fails, whatever the command's status.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/harness/default_signals.h"
#include "sim/result_files.h"
#include "sim/usb/dapsim_options.h"
#include "sim/usb/probe_bus.h"

namespace {

constexpr int EXIT_SETUP_FAILED = 125;  // dapsim itself could not do its part
constexpr int EXIT_CANNOT_RUN = 127;    // the command could not be started
constexpr const char* PRELOAD_LIBRARY = "libumockdev-preload.so.0";
// In front of umockdev's: programs of one testbed started at once (see
// uevent_bind_retry.c).
constexpr const char* BIND_RETRY_LIBRARY = DAPSIM_BIND_RETRY_LIBRARY;
// The unprivileged user an access-denied run uses: nobody.
constexpr const char* UNPRIVILEGED_ID = "65534";

int fail(const std::string& message) {
    std::fprintf(stderr, "dapsim: %s\n", message.c_str());
    return EXIT_SETUP_FAILED;
}

// The preloads go after any library already preloaded, since a sanitizer
// runtime must stay first; ASan's check of that order is then relaxed.
void prepare_child_environment() {
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string ours = std::string(BIND_RETRY_LIBRARY) + ":" + PRELOAD_LIBRARY;
    const std::string libraries = preload != nullptr && *preload != '\0' ? std::string(preload) + ":" + ours : ours;
    setenv("LD_PRELOAD", libraries.c_str(), 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = asan != nullptr && *asan != '\0'
                                         ? std::string(asan) + ":verify_asan_link_order=0"
                                         : "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
}

// The command, run as nobody through setpriv when it must lack access.
std::vector<std::string> child_command(const DapsimOptions& options, bool as_other_user) {
    if (!as_other_user) return options.command;
    std::vector<std::string> command = {"setpriv", std::string("--reuid=") + UNPRIVILEGED_ID,
                                        std::string("--regid=") + UNPRIVILEGED_ID, "--clear-groups", "--"};
    command.insert(command.end(), options.command.begin(), options.command.end());
    return command;
}

// Runs the command and returns its exit status (128 + signal when killed).
int run_command(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return fail(std::string("cannot fork: ") + std::strerror(errno));
    if (child == 0) {
        restore_default_signals();  // not this process's SIGPIPE, which umockdev ignores
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "dapsim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(EXIT_CANNOT_RUN);
    }
    // Like system(): an interrupt from the terminal ends the command, and
    // dapsim stays to remove its testbed and report the status.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_interrupt {};
    struct sigaction old_quit {};
    sigaction(SIGINT, &ignore, &old_interrupt);
    sigaction(SIGQUIT, &ignore, &old_quit);
    int status = 0;
    int waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &old_interrupt, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (waited < 0) return fail(std::string("cannot wait for the command: ") + std::strerror(errno));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

bool load_memory(const std::string& path, ProbeBus& bus, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (auto& probe : bus.probes) {
        if (image.size() > probe->model.memory.size()) {
            *error = path + " is larger than target memory";
            return false;
        }
        std::copy(image.begin(), image.end(), probe->model.memory.begin());
    }
    return true;
}

bool write_outputs(const DapsimOptions& options, const ProbeBus& bus, std::string* error) {
    std::vector<const ProbeModel*> models;
    for (const auto& probe : bus.probes) models.push_back(&probe->model);
    const ProbeModel* used = used_probe(models);
    return write_memory(options.memory_out, used, error) && write_command_log(options.log, used, error);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = parse_dapsim_options(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "dapsim: %s\n%s", error.c_str(), DAPSIM_USAGE);
        return EXIT_SETUP_FAILED;
    }
    if (options->help) {
        std::fputs(DAPSIM_USAGE, stdout);
        return EXIT_SUCCESS;
    }
    // umockdev's preload pauses after each request; a fine timer slack in
    // this process, which answers them, keeps those pauses short.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    ProbeBusLayout layout = probe_bus_layout(
        options->probes, options->composite ? UsbDeviceKind::composite_probe : UsbDeviceKind::probe, options->foreign);
    layout.speed = options->speed;
    const FaultOptions& faults = options->faults;
    layout.probe_interface_string = faults.interface_string.value_or(PROBE_INTERFACE_STRING);
    layout.serials = options->serials;
    const auto bus = probe_bus_create(layout, &error);
    if (!bus) return fail(error);
    if (!options->memory_in.empty() && !load_memory(options->memory_in, *bus, &error)) return fail(error);
    for (auto& probe : bus->probes) {
        probe_play_faults(probe->model, faults);
        probe->stall_after = faults.stall_after;
        probe->held = faults.held;
        probe->kernel_driver = faults.kernel_driver;
        probe->driver_bound = !faults.kernel_driver.empty();
    }
    // As root every open succeeds, so a denied probe needs the command to
    // run as another user; anyone else is denied by a node nobody may open.
    const bool as_other_user = options->deny_access && geteuid() == 0;
    if (options->deny_access && !probe_bus_deny_access(*bus, as_other_user, &error)) return fail(error);

    prepare_child_environment();
    const int status = run_command(child_command(*options, as_other_user));

    for (const auto& probe : bus->probes) probe->lock.lock();
    const bool written = write_outputs(*options, *bus, &error);
    for (const auto& probe : bus->probes) probe->lock.unlock();
    if (!written) return fail(error);
    if (const unsigned stray = probe_bus_stray_transfers(*bus); stray != 0) {
        return fail(std::to_string(stray) + " data transfers went to a device or interface that is not a probe's");
    }
    for (const auto& probe : bus->probes) {
        if (emulated_probe_driver_left_detached(*probe)) {
            return fail("kernel driver " + probe->kernel_driver + " was left detached from probe " +
                        std::to_string(probe->number));
        }
    }
    return status;
}
