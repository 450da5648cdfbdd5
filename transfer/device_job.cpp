// One complete use of the probe: discovery, link opening, one procedure,
// then release and pause, which every path passes through.
#include "transfer/device_job.h"

#include <cstdlib>

#include "console/console.h"
#include "transfer/messages.h"
#include "transfer/pause.h"
#include "transfer/transfer.h"

namespace {

// The user's word for the one probe to use among several (serial number,
// device path or port); unset or empty: the last one found, as always.
constexpr const char* PROBE_CHOICE_VARIABLE = "DAPLOAD_PROBE";

// The handles are released as this returns, before the pause.
bool use_probe(JobMode mode, const char* path) {
    ProbeLink link;
    switch (find_probe(PROBE_INTERFACE_GUID, std::getenv(PROBE_CHOICE_VARIABLE), &link.device)) {
        case ProbeSearch::found:
            break;
        case ProbeSearch::none:
            console_print("%s", MSG_NO_PROBE);
            return false;
        case ProbeSearch::failed:
            return false;
    }
    UCHAR speed = 0;
    PipePair pipes{0, 0};
    if (!open_link(link.device.handle, &link.iface) || !query_speed(link.iface.handle, &speed) ||
        !query_pipes(link.iface.handle, &pipes) || !prepare_pipes(link.iface.handle, pipes)) {
        return false;
    }
    if (mode == JobMode::read_back) {
        return read_back_to_file(link.iface.handle, pipes, LOAD_ADDRESS, READBACK_SIZE, path);
    }
    return download_file(link.iface.handle, pipes, LOAD_ADDRESS, path);
}

}  // namespace

bool run_device_job(JobMode mode, const char* path) {
    const bool done = use_probe(mode, path);
    pause_for_key();
    return done;
}
