// The emulated probe's firmware: takes what arrives on the bulk OUT
// endpoint (packets, or whole transfers), parses the requests, holds target
// memory, queues the replies for the bulk IN endpoint, logs the vendor
// commands it served and injects faults on request. Standard CMSIS-DAP
// commands are answered as by a probe with no target attached.
// One model serves every test transport: the in-process fake platform, the
// umockdev USB device behind dapsim, the test DLLs under Wine and the
// FunctionFS gadget behind a real kernel.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/usb_speed.h"

inline constexpr uint32_t PROBE_MEMORY_BASE = 0x1B040000u;
inline constexpr size_t PROBE_MEMORY_DEFAULT_SIZE = 16u * 1024u * 1024u;
// The largest request the firmware takes (its DAP packet size, which
// DAP_Info reports), at every speed.
inline constexpr uint16_t PROBE_DAP_PACKET_SIZE = 512;

// invalid: a command the firmware lacks (ProbeFaults::invalid_commands).
enum class ProbeCommandKind { write, read, finish, other, invalid };

struct ProbeCommand {
    ProbeCommandKind kind;
    uint32_t address;  // 0 for finish and other
    uint32_t length;   // data bytes for write/read, 0 otherwise
    uint8_t id = 0;    // the command byte of an invalid one
};

// Faults, counted from 1; 0 means never. Each strikes once, but for the
// mute and the unplug, which last, and the delay, which strikes every reply
// when not given a command.
struct ProbeFaults {
    unsigned fail_transfer = 0;    // the Nth bulk transfer (OUT or IN) fails with a device error
    unsigned short_reply_at = 0;   // the reply to the Nth vendor command is cut short by one byte
    // The Nth vendor command finds the probe gone: the plug is pulled once
    // the commands before it are answered (1: at the first bulk transfer).
    unsigned unplug_from = 0;
    unsigned long_reply_at = 0;    // the reply to the Nth vendor command carries one extra byte
    unsigned garbage_reply_at = 0; // the reply to the Nth vendor command has every byte inverted
    unsigned empty_reply_at = 0;   // the reply to the Nth vendor command is a zero-length packet
    unsigned no_reply_at = 0;      // the Nth vendor command is served but never answered
    // The reply to the Nth vendor command is replaced by forged_reply (any
    // length, any bytes; the command itself is still served).
    unsigned forged_reply_at = 0;
    std::vector<uint8_t> forged_reply;
    // The Nth vendor command and every later one are served (writes stored,
    // commands logged) but never answered: a firmware that hangs. 0: never.
    unsigned mute_from = 0;
    // The reply to the Nth vendor command (every vendor command's when 0)
    // becomes readable only reply_delay_ms after its request was taken
    // (ProbeModel::now then). 0 ms: never late.
    unsigned reply_delay_ms = 0;
    unsigned reply_delay_at = 0;
    // Command bytes the firmware lacks, as one built without them: each is
    // answered DAP_Invalid (0xFF) in its place and takes its command byte
    // only; nothing is served or counted as a vendor command, and the log
    // records "invalid 0x95". Any byte may be listed, a standard command's too.
    std::vector<uint8_t> invalid_commands;
    // Cells of target memory that do not keep their byte, by offset from
    // PROBE_MEMORY_BASE: a write stores its inverse there, so that a
    // read-back finds what the firmware holds, not what was sent.
    std::vector<uint32_t> stuck_at;
};

enum class ProbeStatus {
    ok,
    failed,     // transfer error (stall / I/O error)
    unplugged,  // the device has gone
    no_reply,   // an IN transfer with no reply pending: a real probe would not answer
    overflow,   // the reply is longer than the IN transfer asked for and that
                // length ends inside a packet: the first capacity bytes were
                // delivered, the rest stays queued. (A length that ends on a
                // packet boundary is ok: the rest is the next transfer's.)
};

// What the probe says about itself, in its USB strings and in DAP_Info
// alike (a real firmware answers DAP_Info from the same strings).
struct ProbeIdentity {
    std::string vendor = "dapsim";
    std::string product = "dapsim CMSIS-DAP probe";
    std::string serial = "DAPSIM1001";
    std::string firmware_version = "1.0.0";
};

// How requests arrive. At high and super speed the firmware takes each
// packet as one request (a request always fits one 512-byte packet). At
// full and low speed a request spans several packets, so the firmware reads whole
// transfers: a request ends with a short packet, a zero-length packet, or
// when PROBE_DAP_PACKET_SIZE bytes have arrived. A request that ends on a
// full packet with no zero-length packet after it is then never answered,
// as on a real probe.
struct ProbeFraming {
    uint16_t max_packet = 512;     // the bulk endpoints' maximum packet size
    bool whole_transfers = false;  // requests are assembled from packets
};

// Time on a transport's clock (virtual in process, the system's otherwise).
using ProbeTime = std::chrono::nanoseconds;

// A reply behind the head of the IN queue, with when it may be read.
struct ProbeQueuedReply {
    std::vector<uint8_t> bytes;
    ProbeTime due{};
};

struct ProbeModel {
    std::vector<uint8_t> memory;  // target memory from PROBE_MEMORY_BASE
    size_t high_water = 0;        // one past the highest byte written, counted from PROBE_MEMORY_BASE
    std::vector<ProbeCommand> log;
    ProbeFaults faults;
    ProbeIdentity identity;
    ProbeFraming framing;
    std::vector<uint8_t> partial_request;  // packets of a request not yet ended (whole-transfer framing)
    std::vector<uint8_t> pending_reply;
    bool reply_pending = false;
    ProbeTime pending_due{};  // from when on pending_reply may be read
    // The transport's clock, set before each request or read it hands the
    // model: a late reply is due its delay after the time its request was
    // taken. A reply queued before the clock ran (a stale one) is due at once.
    ProbeTime now{};
    bool unplugged = false;
    unsigned transfers = 0;        // bulk transfers seen (OUT and IN)
    unsigned vendor_commands = 0;  // 0x94/0x95/0x96 requests served
    // Vendor requests refused: truncated, or outside target memory. The
    // firmware answers nothing for such a command, so the reply ends before
    // it (a refusal is no missing command, which DAP_Invalid would say).
    unsigned rejected = 0;
    std::deque<ProbeQueuedReply> later_replies;  // replies queued behind pending_reply
    // Debug-port state of a probe with no target attached.
    uint8_t port = 0;       // 0 disconnected, 1 SWD (DAP_Connect)
    uint8_t pins = 0xAF;    // SWJ pin levels as DAP_SWJ_Pins reads them: all lines pulled high
};

// A probe with memory_size bytes of zeroed target memory, framed for high
// speed.
ProbeModel probe_make(size_t memory_size = PROBE_MEMORY_DEFAULT_SIZE);

// Frames requests as the firmware does at this speed (see ProbeFraming).
void probe_set_speed(ProbeModel& probe, UsbSpeed speed);

// Queues the reply a write command leaves when the host is killed between
// the request and its reply: what a probe holds after an interrupted run.
void probe_queue_stale_reply(ProbeModel& probe);

// Bulk OUT, three ways in, one firmware:
// - probe_receive: one request, already delimited by the device's USB
//   stack (a FunctionFS read returns one whole transfer; in-process tests).
// - probe_receive_packet: one USB packet as it arrives on the endpoint
//   (length at most framing.max_packet; 0 is a zero-length packet).
// - probe_receive_transfer: the host's bulk OUT transfer (a usbfs URB, a
//   WinUsb_WritePipe call), cut into packets of framing.max_packet, with a
//   zero-length packet after it when zero_packet is set and its length is
//   a non-zero multiple of the packet size (usbfs's ZERO_PACKET flag,
//   WinUSB's SHORT_PACKET_TERMINATE).
// Each returns ok once the data is taken (a reply may or may not be queued:
// see reply_pending), or the failure of the transfer.
ProbeStatus probe_receive(ProbeModel& probe, const uint8_t* data, size_t length);
ProbeStatus probe_receive_packet(ProbeModel& probe, const uint8_t* data, size_t length);
ProbeStatus probe_receive_transfer(ProbeModel& probe, const uint8_t* data, size_t length, bool zero_packet);

// Bulk IN: the host asks for up to capacity bytes; *received gets the count.
// A reply not yet due is not there yet (no_reply), as a firmware NAKs the
// IN request until it has its answer.
ProbeStatus probe_reply(ProbeModel& probe, uint8_t* buffer, size_t capacity, size_t* received);

// Drops the reply at the head of the queue (a transport that fails an
// overflowing IN transfer loses the rest of that reply).
void probe_discard_reply(ProbeModel& probe);

// When the reply at the head of the IN queue may be read (zero: no reply
// pending). It stays the same until that reply is read whole or
// discarded; a transport that waits for it (until its host's time-out)
// waits until then. A reply whose read timed out stays queued, as on a
// real probe, for a later read (the next run's drain) to take.
ProbeTime probe_reply_due(const ProbeModel& probe);

// The clock of the transports that run in real time: the steady clock.
ProbeTime probe_steady_now();

// One log line per vendor command: "write 0x1b040000 128", "read 0x1b040000 128", "finish",
// and "invalid 0x95" for a command the firmware lacks.
std::string probe_log_line(const ProbeCommand& command);

// Target memory from PROBE_MEMORY_BASE up to the highest byte written.
std::vector<uint8_t> probe_written_memory(const ProbeModel& probe);
