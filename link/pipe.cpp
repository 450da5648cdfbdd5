// Blocking bulk transfers on the probe's vendor pipes. No pipe policy is
// set, so the platform's defaults apply (no time-out).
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
