// A probe with no target attached: it identifies itself, takes the debug
// port settings, drives the SWJ lines, and every SWD transfer finds no
// acknowledge (the data line stays pulled high, so the probe reads the
// acknowledge bits as 0b111). The answers carry the bytes a CMSIS-DAP
// firmware sends, so that debuggers get through their set-up and stop at
// the target.
#include "sim/probe_standard.h"

#include <cstring>
#include <string>

namespace {

constexpr uint8_t ID_DAP_INFO = 0x00;
constexpr uint8_t ID_DAP_HOST_STATUS = 0x01;
constexpr uint8_t ID_DAP_CONNECT = 0x02;
constexpr uint8_t ID_DAP_DISCONNECT = 0x03;
constexpr uint8_t ID_DAP_TRANSFER_CONFIGURE = 0x04;
constexpr uint8_t ID_DAP_TRANSFER = 0x05;
constexpr uint8_t ID_DAP_TRANSFER_BLOCK = 0x06;
constexpr uint8_t ID_DAP_WRITE_ABORT = 0x08;
constexpr uint8_t ID_DAP_DELAY = 0x09;
constexpr uint8_t ID_DAP_RESET_TARGET = 0x0A;
constexpr uint8_t ID_DAP_SWJ_PINS = 0x10;
constexpr uint8_t ID_DAP_SWJ_CLOCK = 0x11;
constexpr uint8_t ID_DAP_SWJ_SEQUENCE = 0x12;
constexpr uint8_t ID_DAP_SWD_CONFIGURE = 0x13;
constexpr uint8_t ID_DAP_INVALID = 0xFF;

constexpr uint8_t DAP_OK = 0x00;
constexpr uint8_t DAP_ERROR = 0xFF;

constexpr uint8_t PORT_DEFAULT = 0;
constexpr uint8_t PORT_SWD = 1;
constexpr uint8_t PORT_FAILED = 0;

// The acknowledge a transfer reads when no target drives the data line.
constexpr uint8_t ACK_NONE = 0x07;
// Transfer request bits: read (RnW), and a read that compares with a value.
constexpr uint8_t TRANSFER_READ = 0x02;
constexpr uint8_t TRANSFER_MATCH_VALUE = 0x10;

// DAP_SWJ_Pins bits the probe has: SWCLK/TCK, SWDIO/TMS, TDI, TDO, nTRST,
// nRESET. TDO is an input only; every line is pulled high.
constexpr uint8_t PIN_TDO = 0x08;
constexpr uint8_t PINS_PRESENT = 0xAF;

constexpr uint8_t CAPABILITY_SWD = 0x01;

void put_string(std::vector<uint8_t>& reply, const std::string& text) {
    const size_t length = text.size() + 1;  // the length counts the terminating zero
    reply.push_back(static_cast<uint8_t>(length));
    reply.insert(reply.end(), text.begin(), text.end());
    reply.push_back(0);
}

void answer_info(const ProbeModel& probe, uint8_t id, std::vector<uint8_t>& reply) {
    reply.push_back(ID_DAP_INFO);
    switch (id) {
        case 0x01: put_string(reply, probe.identity.vendor); break;
        case 0x02: put_string(reply, probe.identity.product); break;
        case 0x03: put_string(reply, probe.identity.serial); break;
        case 0x04: put_string(reply, "2.1.1"); break;  // CMSIS-DAP protocol version
        case 0x09: put_string(reply, probe.identity.firmware_version); break;
        case 0xF0:  // capabilities: SWD only
            reply.push_back(1);
            reply.push_back(CAPABILITY_SWD);
            break;
        case 0xFE:  // packet count: one request at a time
            reply.push_back(1);
            reply.push_back(1);
            break;
        case 0xFF:  // packet size
            reply.push_back(2);
            reply.push_back(static_cast<uint8_t>(PROBE_DAP_PACKET_SIZE & 0xFF));
            reply.push_back(static_cast<uint8_t>(PROBE_DAP_PACKET_SIZE >> 8));
            break;
        default:  // target and board names, and any other item: not provided
            reply.push_back(0);
            break;
    }
}

// The bytes a DAP_Transfer request takes: index, count, then per transfer
// its request byte and, for a write or a match, a 32-bit value. Nothing
// when the request is cut short.
size_t transfer_request_size(const uint8_t* request, size_t length) {
    if (length < 3) return 0;
    const uint8_t count = request[2];
    size_t at = 3;
    for (unsigned i = 0; i < count; ++i) {
        if (at >= length) return 0;
        const uint8_t kind = request[at++];
        if ((kind & TRANSFER_READ) == 0 || (kind & TRANSFER_MATCH_VALUE) != 0) at += 4;
    }
    return at <= length ? at : 0;
}

// DAP_TransferBlock: index, 16-bit count, request byte, and the data of a
// write.
size_t transfer_block_request_size(const uint8_t* request, size_t length) {
    if (length < 5) return 0;
    const size_t count = static_cast<size_t>(request[2] | request[3] << 8);
    const size_t size = 5 + ((request[4] & TRANSFER_READ) == 0 ? 4 * count : 0);
    return size <= length ? size : 0;
}

// A transfer with the SWD port connected stops at its first acknowledge;
// with no port connected none is attempted.
uint8_t transfer_response(const ProbeModel& probe, size_t count) {
    return probe.port == PORT_SWD && count != 0 ? ACK_NONE : 0;
}

}  // namespace

size_t serve_standard_command(ProbeModel& probe, const uint8_t* request, size_t length, std::vector<uint8_t>& reply) {
    const uint8_t id = request[0];
    // Fixed-size commands: the size, then whether the request holds it.
    size_t size = 0;
    switch (id) {
        case ID_DAP_INFO: size = 2; break;
        case ID_DAP_HOST_STATUS: size = 3; break;
        case ID_DAP_CONNECT: size = 2; break;
        case ID_DAP_DISCONNECT: size = 1; break;
        case ID_DAP_TRANSFER_CONFIGURE: size = 6; break;
        case ID_DAP_TRANSFER: size = transfer_request_size(request, length); break;
        case ID_DAP_TRANSFER_BLOCK: size = transfer_block_request_size(request, length); break;
        case ID_DAP_WRITE_ABORT: size = 6; break;
        case ID_DAP_DELAY: size = 3; break;
        case ID_DAP_RESET_TARGET: size = 1; break;
        case ID_DAP_SWJ_PINS: size = 7; break;
        case ID_DAP_SWJ_CLOCK: size = 5; break;
        case ID_DAP_SWJ_SEQUENCE:
            if (length >= 2) size = 2 + ((request[1] == 0 ? 256u : request[1]) + 7u) / 8u;
            break;
        case ID_DAP_SWD_CONFIGURE: size = 2; break;
        default:
            reply.push_back(ID_DAP_INVALID);
            return 1;
    }
    if (size == 0 || size > length) {  // cut short: the firmware cannot serve it
        reply.push_back(ID_DAP_INVALID);
        return length;
    }

    switch (id) {
        case ID_DAP_INFO:
            answer_info(probe, request[1], reply);
            break;
        case ID_DAP_CONNECT: {
            const uint8_t port = request[1] == PORT_DEFAULT || request[1] == PORT_SWD ? PORT_SWD : PORT_FAILED;
            probe.port = port;
            reply.insert(reply.end(), {ID_DAP_CONNECT, port});
            break;
        }
        case ID_DAP_DISCONNECT:
            probe.port = 0;
            reply.insert(reply.end(), {ID_DAP_DISCONNECT, DAP_OK});
            break;
        case ID_DAP_TRANSFER:
            reply.insert(reply.end(), {ID_DAP_TRANSFER, 0, transfer_response(probe, request[2])});
            break;
        case ID_DAP_TRANSFER_BLOCK: {
            const size_t count = static_cast<size_t>(request[2] | request[3] << 8);
            reply.insert(reply.end(), {ID_DAP_TRANSFER_BLOCK, 0, 0, transfer_response(probe, count)});
            break;
        }
        case ID_DAP_WRITE_ABORT:  // a write to the debug port, unacknowledged
            reply.insert(reply.end(), {ID_DAP_WRITE_ABORT, DAP_ERROR});
            break;
        case ID_DAP_RESET_TARGET:  // no device-specific reset sequence
            reply.insert(reply.end(), {ID_DAP_RESET_TARGET, DAP_OK, 0});
            break;
        case ID_DAP_SWJ_PINS: {
            const uint8_t output = request[1];
            const uint8_t select = request[2];
            const uint8_t driven = static_cast<uint8_t>((probe.pins & ~select) | (output & select));
            probe.pins = static_cast<uint8_t>((driven & PINS_PRESENT) | PIN_TDO);
            reply.insert(reply.end(), {ID_DAP_SWJ_PINS, probe.pins});
            break;
        }
        case ID_DAP_SWJ_CLOCK: {
            const bool zero = request[1] == 0 && request[2] == 0 && request[3] == 0 && request[4] == 0;
            reply.insert(reply.end(), {ID_DAP_SWJ_CLOCK, zero ? DAP_ERROR : DAP_OK});
            break;
        }
        default:  // host status, transfer configuration, delay, sequences, SWD configuration
            reply.insert(reply.end(), {id, DAP_OK});
            break;
    }
    return size;
}
