// Makes the probe's pipes ready for the first command. The OUT pipe ends
// every write that fills its last packet with a zero-length packet, so that
// a firmware reading whole transfers sees each request end. The IN pipe is
// drained: a reply left queued by an earlier run that was stopped between a
// request and its reply would otherwise answer this run's first request,
// and every later reply would be one behind. Then both pipes keep the
// exchange limit, so that a probe that stops answering ends the exchange
// instead of leaving it waiting for ever.

#include "console/console.h"
#include "link/link.h"
#include "link/messages.h"

namespace {

// Long enough for a reply the probe already holds to come in (bulk IN is
// served within a frame or two), short enough to cost a fresh probe little.
constexpr ULONG DRAIN_TIMEOUT_MS = 5;
// A multiple of every bulk packet size (8, 64, 512, 1024), so that no packet
// can overflow the read, and larger than any reply of the protocol.
constexpr ULONG DRAIN_BUFFER_SIZE = 1024;
// More than this is no leftover of one run but a probe that keeps sending.
constexpr int DRAIN_READS_MAX = 64;

BOOL set_timeout(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, ULONG milliseconds) {
    ULONG value = milliseconds;
    return WinUsb_SetPipePolicy(iface, pipe, PIPE_TRANSFER_TIMEOUT, sizeof value, &value);
}

BOOL end_writes_with_zero_packets(WINUSB_INTERFACE_HANDLE iface, UCHAR out) {
    UCHAR on = TRUE;
    if (!WinUsb_SetPipePolicy(iface, out, SHORT_PACKET_TERMINATE, sizeof on, &on)) {
        console_print(MSG_ZERO_PACKET_FAILED, last_error_code());
        return FALSE;
    }
    return TRUE;
}

// Reads until a read times out, which is the only sign of an empty pipe.
BOOL drain(WINUSB_INTERFACE_HANDLE iface, UCHAR in) {
    if (!set_timeout(iface, in, DRAIN_TIMEOUT_MS)) {
        console_print(MSG_IN_TIMEOUT_FAILED, last_error_code());
        return FALSE;
    }
    UCHAR buffer[DRAIN_BUFFER_SIZE];
    for (int reads = 0;; ++reads) {
        if (reads == DRAIN_READS_MAX) {
            console_print("%s", MSG_DRAIN_ENDLESS);
            return FALSE;
        }
        if (pipe_read(iface, &in, sizeof buffer, buffer)) continue;
        if (pipe_timed_out()) break;
        console_print(MSG_DRAIN_FAILED, last_error_code());
        return FALSE;
    }
    return TRUE;
}

// The drain's short time-out gives way to the exchange limit, and the OUT
// pipe gets it too: a probe that takes no more requests fails the write.
BOOL limit_exchanges(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes) {
    if (!set_timeout(iface, pipes.in, EXCHANGE_TIME_LIMIT_MS)) {
        console_print(MSG_IN_TIMEOUT_FAILED, last_error_code());
        return FALSE;
    }
    if (!set_timeout(iface, pipes.out, EXCHANGE_TIME_LIMIT_MS)) {
        console_print(MSG_OUT_TIMEOUT_FAILED, last_error_code());
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL prepare_pipes(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes) {
    if (iface == invalid_interface_handle()) {
        return FALSE;
    }
    return end_writes_with_zero_packets(iface, pipes.out) && drain(iface, pipes.in) && limit_exchanges(iface, pipes);
}

BOOL set_reply_time_limit(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, ULONG milliseconds) {
    if (iface == invalid_interface_handle()) {
        return FALSE;
    }
    return set_timeout(iface, pipes.in, milliseconds);
}
