// The probe link: handles, the bulk pipe pair, pipe transfers, discovery
// and link opening. Written once against link/platform.h.
#pragma once

#include <cstdint>

#include "link/platform.h"

// The two bulk pipe identifiers every vendor command travels through.
struct PipePair {
    UCHAR in;   // bulk IN endpoint address (bit 7 set), device to host
    UCHAR out;  // bulk OUT endpoint address (bit 7 clear), host to device
};
static_assert(sizeof(PipePair) == 2);

// The all-ones value an interface handle holds while it is not open.
inline WINUSB_INTERFACE_HANDLE invalid_interface_handle() {
    return reinterpret_cast<WINUSB_INTERFACE_HANDLE>(~static_cast<uintptr_t>(0));
}

// Bulk transfers. Both refuse an unopened interface handle before any
// platform call. pipe_write replaces *length with the count sent;
// pipe_read stores the count received in *received when it is given.
BOOL pipe_write(WINUSB_INTERFACE_HANDLE iface, const UCHAR* pipe, ULONG* length, const UCHAR* data);
BOOL pipe_read(WINUSB_INTERFACE_HANDLE iface, const UCHAR* pipe, ULONG length, UCHAR* buffer,
               ULONG* received = nullptr);

// Walks the present devices exposing the interface class, prints each
// device path and opens the last one into *device.
BOOL find_probe(GUID interface_class, HANDLE* device);

// Binds WinUSB to the opened device, reports the bus speed, finds the pipes.
BOOL open_link(HANDLE device, WINUSB_INTERFACE_HANDLE* iface);
BOOL query_speed(WINUSB_INTERFACE_HANDLE iface, UCHAR* speed);
BOOL query_pipes(WINUSB_INTERFACE_HANDLE iface, PipePair* pipes);

// Gets the pipes ready for the first command: zero-length packets after
// full-packet writes on the OUT pipe, and the IN pipe emptied of replies an
// earlier run left behind. Prints what failed; then nothing may be sent.
BOOL prepare_pipes(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes);
