// One complete use of the probe: discovery, link opening, one procedure,
// then release and pause, which every path passes through.
#include <cstdio>

#include "transfer/messages.h"
#include "transfer/pause.h"
#include "transfer/transfer.h"

namespace {

constexpr UCHAR ENDPOINT_DIRECTION_IN = 0x80;

// Endpoint address 0 is the control endpoint, never a bulk pipe, so a byte
// still at 0 means the pipe was not found.
bool has_both_pipes(const PipePair& pipes) {
    return (pipes.in & ENDPOINT_DIRECTION_IN) != 0 && pipes.out != 0 && (pipes.out & ENDPOINT_DIRECTION_IN) == 0;
}

void run_procedure(int mode, WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, const char* path) {
    if (!has_both_pipes(pipes)) {
        std::printf("%s", MSG_PIPES_MISSING);
        return;
    }
    if (!prepare_pipes(iface, pipes)) {
        return;
    }
    if (mode == MODE_READ_BACK) {
        read_back_to_file(iface, pipes, LOAD_ADDRESS, READBACK_SIZE, path);
    } else {
        download_file(iface, pipes, LOAD_ADDRESS, path);
    }
}

}  // namespace

void run_device_job(int mode, const char* path) {
    HANDLE device = INVALID_HANDLE_VALUE;
    WINUSB_INTERFACE_HANDLE iface = invalid_interface_handle();
    UCHAR speed = 0;
    PipePair pipes{0, 0};

    if (!find_probe(PROBE_INTERFACE_GUID, &device)) {
        std::printf("%s", MSG_NO_PROBE);
    } else if (open_link(device, &iface) && query_speed(iface, &speed) && query_pipes(iface, &pipes)) {
        run_procedure(mode, iface, pipes, path);
    }

    // Release in this order: the device handle, then the interface bound to it.
    if (device != INVALID_HANDLE_VALUE) {
        CloseHandle(device);
    }
    if (iface != invalid_interface_handle()) {
        WinUsb_Free(iface);
    }
    pause_for_key();
}
