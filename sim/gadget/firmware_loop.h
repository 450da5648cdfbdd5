// The probe's firmware on the gadget's endpoint files: requests off the
// OUT endpoint into the firmware model, the model's replies onto the IN
// endpoint.
#pragma once

#include <mutex>
#include <string>

#include "sim/gadget/gadget_options.h"
#include "sim/probe_model.h"

struct FirmwareState {
    ProbeModel model = probe_make();
    std::mutex lock;  // the model is read by the main thread when the gadget stops
};

struct FirmwarePipes {
    int out = -1;
    int in = -1;
};

// Serves until the process ends. The request chosen by --unplug-at unbinds
// the UDC (gadget_dir) instead of reaching the model.
void serve_requests(FirmwarePipes pipes, FirmwareState& state, const GadgetOptions& options,
                    const std::string& gadget_dir);
