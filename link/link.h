// The probe link: handles and their owners, the bulk pipe pair, pipe
// transfers, discovery and link opening. Written once against
// link/platform.h.
#pragma once

#include <cstdint>

#include "link/platform.h"
#include "link/probe_constants.h"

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

// Owner of a device handle from CreateFileW: closed once, when the owner goes.
struct DeviceOwner {
    HANDLE handle = INVALID_HANDLE_VALUE;

    DeviceOwner() = default;
    DeviceOwner(const DeviceOwner&) = delete;
    DeviceOwner& operator=(const DeviceOwner&) = delete;
    ~DeviceOwner() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// Owner of a WinUSB interface handle: freed once, when the owner goes.
struct InterfaceOwner {
    WINUSB_INTERFACE_HANDLE handle = invalid_interface_handle();

    InterfaceOwner() = default;
    InterfaceOwner(const InterfaceOwner&) = delete;
    InterfaceOwner& operator=(const InterfaceOwner&) = delete;
    ~InterfaceOwner() {
        if (handle != invalid_interface_handle()) WinUsb_Free(handle);
    }
};

// An opened probe. Members are destroyed in reverse order, so the device
// handle closes before the interface bound to it is freed: the release
// order the tool has always had, which every platform layer supports by
// keeping the device open until its last interface handle is freed.
struct ProbeLink {
    InterfaceOwner iface;
    DeviceOwner device;
};

// Bulk transfers. Both refuse an unopened interface handle before any
// platform call. pipe_write replaces *length with the count sent;
// pipe_read stores the count received in *received when it is given.
BOOL pipe_write(WINUSB_INTERFACE_HANDLE iface, const UCHAR* pipe, ULONG* length, const UCHAR* data);
BOOL pipe_read(WINUSB_INTERFACE_HANDLE iface, const UCHAR* pipe, ULONG length, UCHAR* buffer,
               ULONG* received = nullptr);

enum class ProbeSearch {
    found,   // the last probe's device is open in the owner
    none,    // no probe could be listed, or the walk ended without a device path
    failed,  // a step failed and printed why (the device open among them)
};

// Walks the present devices exposing the interface class, prints each
// device path and opens the last one into *device. With a choice (the
// user's word for one probe: serial number, device path or port; null or
// empty for none) it opens the one probe that matches and prints only its
// path, or lists the probes and fails when none or several match. Every
// failure prints its own message; "none" leaves saying so to the caller.
ProbeSearch find_probe(GUID interface_class, const char* chosen, DeviceOwner* device);

// Binds WinUSB to the opened device, reports the bus speed, finds the pipes.
// Each prints why the platform refused; an unopened handle is refused
// silently, before any platform call.
BOOL open_link(HANDLE device, InterfaceOwner* iface);
BOOL query_speed(WINUSB_INTERFACE_HANDLE iface, UCHAR* speed);
// Succeeds only when endpoints 0 and 1 give one bulk IN and one bulk OUT
// pipe. Failed queries of the interface or of endpoint 1 end it silently.
BOOL query_pipes(WINUSB_INTERFACE_HANDLE iface, PipePair* pipes);

// How long an exchange may wait on the probe. Each request and each reply
// of the writes and the read-back must get through within the exchange
// limit: a probe answers them within a millisecond or two, and the limit is
// as generous as the tools of the field (OpenOCD's 6 s, pyOCD's 10 s,
// dfu-util's 5 s). The finish reply has its own, longer limit, since what
// the firmware does on the finish is its own work and may take long.
inline constexpr ULONG EXCHANGE_TIME_LIMIT_MS = 5000;
inline constexpr ULONG FINISH_TIME_LIMIT_MS = 60000;

// Gets the pipes ready for the first command: zero-length packets after
// full-packet writes on the OUT pipe, the IN pipe emptied of replies an
// earlier run left behind, and then both pipes given the exchange limit.
// Prints what failed; then nothing may be sent.
BOOL prepare_pipes(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes);

// Sets how long a read of the IN pipe may wait for its reply; prints
// nothing. An unopened handle is refused before any platform call.
BOOL set_reply_time_limit(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, ULONG milliseconds);

// Whether the pipe call that just failed ran out of time (the platform's
// last error is ERROR_SEM_TIMEOUT): the probe did not take the request or
// did not answer within the pipe's limit.
inline bool pipe_timed_out() {
    return GetLastError() == ERROR_SEM_TIMEOUT;
}
