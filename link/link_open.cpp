// Makes an opened probe usable: binds WinUSB to the device handle, reports
// the bus speed, and finds the bulk pipe pair on endpoints 0 and 1.
#include <cstring>

#include "console/console.h"
#include "link/hints.h"
#include "link/link.h"
#include "link/messages.h"

namespace {

constexpr UCHAR PIPE_INDEXES_QUERIED = 2;

void report_pipe(UCHAR index, const WINUSB_PIPE_INFORMATION& pipe, PipePair* pipes) {
    const int type = static_cast<int>(pipe.PipeType);
    const int id = pipe.PipeId;
    switch (pipe.PipeType) {
        case UsbdPipeTypeControl:
            console_print(MSG_PIPE_CONTROL, index, type, id);
            break;
        case UsbdPipeTypeIsochronous:
            console_print(MSG_PIPE_ISOCHRONOUS, index, type, id);
            break;
        case UsbdPipeTypeBulk:
            console_print(MSG_PIPE_BULK, index, type, id);
            if (pipe.PipeId & ENDPOINT_DIRECTION_IN) {
                pipes->in = pipe.PipeId;
            } else {
                pipes->out = pipe.PipeId;
            }
            break;
        case UsbdPipeTypeInterrupt:
            console_print(MSG_PIPE_INTERRUPT, index, type, id);
            break;
    }
}

// Endpoint address 0 is the control endpoint, never a bulk pipe, so a byte
// still at 0 means the pipe was not found.
bool has_both_pipes(const PipePair& pipes) {
    return (pipes.in & ENDPOINT_DIRECTION_IN) != 0 && pipes.out != 0 && (pipes.out & ENDPOINT_DIRECTION_IN) == 0;
}

}  // namespace

BOOL open_link(HANDLE device, InterfaceOwner* iface) {
    if (device == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    if (!WinUsb_Initialize(device, &iface->handle)) {
        const DWORD code = GetLastError();
        console_print(MSG_INITIALIZE_FAILED, static_cast<int>(code));
        console_print("%s", initialize_failure_end(code));
        return FALSE;
    }
    return TRUE;
}

BOOL query_speed(WINUSB_INTERFACE_HANDLE iface, UCHAR* speed) {
    if (speed == nullptr || iface == invalid_interface_handle()) {
        return FALSE;
    }
    ULONG length = sizeof *speed;
    const BOOL ok = WinUsb_QueryDeviceInformation(iface, DEVICE_SPEED, &length, speed);
    if (!ok) {
        console_print(MSG_SPEED_FAILED, last_error_code());
        return ok;
    }
    // WinUSB reports 1 (named LowSpeed) for any full-speed or slower device;
    // a CMSIS-DAP v2 probe needs bulk endpoints, which low speed lacks.
    switch (*speed) {
        case LowSpeed:
        case FullSpeed:
            console_print(MSG_SPEED_FULL, *speed);
            break;
        case HighSpeed:
            console_print(MSG_SPEED_HIGH, *speed);
            break;
        default:
            break;
    }
    return ok;
}

BOOL query_pipes(WINUSB_INTERFACE_HANDLE iface, PipePair* pipes) {
    if (iface == invalid_interface_handle()) {
        return FALSE;
    }
    USB_INTERFACE_DESCRIPTOR descriptor;
    WINUSB_PIPE_INFORMATION pipe;
    std::memset(&descriptor, 0, sizeof descriptor);
    std::memset(&pipe, 0, sizeof pipe);
    if (!WinUsb_QueryInterfaceSettings(iface, 0, &descriptor)) {
        return FALSE;
    }
    // Only endpoints 0 and 1 carry the probe's vendor pipes; the endpoint
    // count of the descriptor is not consulted.
    BOOL last = FALSE;
    for (UCHAR index = 0; index < PIPE_INDEXES_QUERIED; ++index) {
        last = WinUsb_QueryPipe(iface, 0, index, &pipe);
        if (last) {
            report_pipe(index, pipe, pipes);
        }
    }
    if (!last) {
        return FALSE;
    }
    if (!has_both_pipes(*pipes)) {
        console_print("%s", MSG_PIPES_MISSING);
        return FALSE;
    }
    return TRUE;
}
