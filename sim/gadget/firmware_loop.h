// The probe's firmware on the gadget's endpoint files: requests off the
// OUT endpoint into the firmware model, the model's replies onto the IN
// endpoint.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "sim/gadget/gadget_options.h"
#include "sim/probe_model.h"

struct FirmwareState {
    ProbeModel model;
    std::mutex lock;                   // the model is shared by the reader, the writer and the main thread
    std::condition_variable replies;  // signalled when the model may have queued a reply
};

struct FirmwarePipes {
    int out = -1;
    int in = -1;
};

// Both serve until the process ends, each in a thread of its own: as in a
// probe's USB hardware, a reply waiting for the host to read it does not
// stop the next request from arriving. A request that finds the firmware
// unplugged (--unplug-after) unbinds the UDC (gadget_dir). A late reply
// is held back until its delay has passed (real time); a mute firmware
// queues none, so the host's read waits for its own time-out.
void serve_requests(FirmwarePipes pipes, FirmwareState& state, const GadgetOptions& options,
                    const std::string& gadget_dir);
void send_replies(FirmwarePipes pipes, FirmwareState& state);
