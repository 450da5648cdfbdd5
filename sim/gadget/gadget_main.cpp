// dapgadget: a CMSIS-DAP probe as a USB gadget on FunctionFS, for tests
// that put a real Linux kernel between the host program and the probe.
// It lays its device out in configfs, binds it to a UDC and serves the
// firmware model until SIGTERM or SIGINT, then writes the model's command
// log and target memory and exits.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/gadget/configfs_gadget.h"
#include "sim/gadget/ffs_function.h"
#include "sim/gadget/firmware_loop.h"
#include "sim/gadget/gadget_options.h"
#include "sim/result_files.h"

namespace {

struct FunctionPlan {
    std::string instance;
    FunctionKind kind;
    std::string interface_string;
};

// The functions in interface order; the firmware serves the last one.
std::vector<FunctionPlan> plan_functions(const GadgetOptions& options) {
    std::vector<FunctionPlan> plan;
    switch (options.layout) {
        case GadgetLayout::probe: plan = {{options.name, FunctionKind::dap, ""}}; break;
        case GadgetLayout::composite:
            plan = {{options.name + "_hid", FunctionKind::hid_v1, ""}, {options.name, FunctionKind::dap_with_trace, ""}};
            break;
        case GadgetLayout::hid: plan = {{options.name, FunctionKind::hid_v1, ""}}; break;
        case GadgetLayout::vendor: plan = {{options.name, FunctionKind::vendor_other, ""}}; break;
    }
    for (FunctionPlan& function : plan) function.interface_string = ffs_interface_string(function.kind);
    // --interface-string names the function the firmware serves.
    const std::optional<std::string>& given = options.faults.interface_string;
    if (!plan.empty() && given) plan.back().interface_string = *given;
    return plan;
}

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

    const std::vector<FunctionPlan> plan = plan_functions(*options);
    std::vector<std::string> instances;
    for (const FunctionPlan& function : plan) instances.push_back(function.instance);
    const std::string gadget_dir = create_configfs_gadget(*options, instances);
    if (gadget_dir.empty()) return 1;

    std::vector<FfsFunction> functions(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        if (!start_ffs_function(plan[i].instance, plan[i].kind, plan[i].interface_string, &functions[i])) return 1;
    }
    if (!bind_udc(gadget_dir, options->udc)) return 1;
    if (!create_ready_file(options->ready_file)) return 1;

    static FirmwareState state;
    state.model = probe_make(options->memory_size);
    probe_set_speed(state.model, options->speed);
    const GadgetIdentity identity = gadget_identity(*options);
    state.model.identity.vendor = identity.manufacturer;
    state.model.identity.product = identity.product;
    state.model.identity.serial = identity.serial;
    probe_play_faults(state.model, options->faults);
    note_replies(state);
    const FirmwarePipes pipes{functions.back().endpoints[0], functions.back().endpoints[1]};
    std::thread(serve_requests, pipes, std::ref(state), *options, gadget_dir).detach();
    std::thread(send_replies, pipes, std::ref(state)).detach();

    int signal_number = 0;
    sigwait(&stop, &signal_number);
    const bool written = write_results(state, *options);
    std::fflush(nullptr);
    _exit(written ? 0 : 1);
}
