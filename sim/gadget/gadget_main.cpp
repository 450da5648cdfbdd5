// dapgadget: a CMSIS-DAP probe as a USB gadget on FunctionFS, for tests
// that put a real Linux kernel between the host program and the probe.
// It lays its device out in configfs, binds it to a UDC and serves the
// firmware model until SIGTERM or SIGINT, then writes the model's command
// log and target memory and exits.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sim/gadget/configfs_gadget.h"
#include "sim/gadget/ffs_function.h"
#include "sim/gadget/firmware_loop.h"
#include "sim/gadget/gadget_options.h"
#include "sim/result_files.h"

namespace {

// The ready file says the gadget is bound; it holds nothing.
bool create_ready_file(const std::string& path) {
    if (path.empty()) return true;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    return file != nullptr && std::fclose(file) == 0;
}

bool write_results(FirmwareState& state, const GadgetOptions& options) {
    const std::lock_guard<std::mutex> hold(state.lock);
    std::string error;
    if (write_command_log(options.log_file, &state.model, &error) &&
        write_memory(options.memory_file, &state.model, &error)) {
        return true;
    }
    std::fprintf(stderr, "dapgadget: %s\n", error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = parse_gadget_options(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "dapgadget: %s\n%s", error.c_str(), GADGET_USAGE);
        return 2;
    }

    // Only the main thread takes the stop signals, after the threads exist.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    const UsbDeviceSpec full = gadget_device(*options, UsbSpeed::full);
    const UsbDeviceSpec high = gadget_device(*options, UsbSpeed::high);
    const std::string gadget_dir = create_configfs_gadget(*options, high);
    if (gadget_dir.empty()) return 1;
    FfsFunction function;
    if (!start_ffs_function(options->name, full, high, &function)) return 1;
    if (!bind_udc(gadget_dir, options->udc)) return 1;
    if (!create_ready_file(options->ready_file)) return 1;

    static FirmwareState state;
    state.model = probe_make(options->memory_size);
    probe_set_speed(state.model, options->speed);
    tell_usb_identity(state.model, high);
    probe_play_faults(state.model, options->faults);
    // The served interface's first OUT and first IN endpoint (not the trace).
    FirmwarePipes pipes;
    for (const UsbEndpointSpec& endpoint : high.interfaces[served_interface(high)].endpoints) {
        int& pipe = (endpoint.address & 0x80) != 0 ? pipes.in : pipes.out;
        if (pipe < 0) pipe = function.endpoints[endpoint.address];
    }
    std::thread(serve_requests, pipes, std::ref(state), *options, gadget_dir).detach();
    std::thread(send_replies, pipes, std::ref(state)).detach();

    int signal_number = 0;
    sigwait(&stop, &signal_number);
    const bool written = write_results(state, *options);
    std::fflush(nullptr);
    _exit(written ? 0 : 1);
}
