// Blocking bulk transfers on the probe's vendor pipes. Once the link is open
// each pipe has its time limit (pipe_setup.cpp): a transfer waits at most
// that long, then fails with ERROR_SEM_TIMEOUT.
#include "link/link.h"

BOOL pipe_write(WINUSB_INTERFACE_HANDLE iface, const UCHAR* pipe, ULONG* length, const UCHAR* data) {
    if (iface == invalid_interface_handle() || pipe == nullptr || length == nullptr) {
        return FALSE;
    }
    ULONG sent = 0;
    // WinUSB takes a non-const buffer but only reads it for an OUT pipe.
    const BOOL ok = WinUsb_WritePipe(iface, *pipe, const_cast<PUCHAR>(data), *length, &sent, nullptr);
    if (ok) {
        *length = sent;
    }
    return ok;
}

BOOL pipe_read(WINUSB_INTERFACE_HANDLE iface, const UCHAR* pipe, ULONG length, UCHAR* buffer, ULONG* received) {
    if (iface == invalid_interface_handle() || pipe == nullptr) {
        return FALSE;
    }
    ULONG got = 0;
    const BOOL ok = WinUsb_ReadPipe(iface, *pipe, buffer, length, &got, nullptr);
    if (received != nullptr) {
        *received = ok ? got : 0;
    }
    return ok;
}
