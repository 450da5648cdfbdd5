// The emulated probe's firmware: parses requests arriving on the bulk OUT
// endpoint, holds target memory, queues the reply for the bulk IN endpoint,
// logs the vendor commands it served and injects faults on request.
// One model serves every test transport: the in-process fake platform, the
// umockdev USB device behind dapsim, and the test DLLs under Wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

inline constexpr uint32_t PROBE_MEMORY_BASE = 0x1B040000u;
inline constexpr size_t PROBE_MEMORY_DEFAULT_SIZE = 16u * 1024u * 1024u;

enum class ProbeCommandKind { write, read, finish, other };

struct ProbeCommand {
    ProbeCommandKind kind;
    uint32_t address;  // 0 for finish and other
    uint32_t length;   // data bytes for write/read, 0 otherwise
};

// Faults, counted from 1; 0 means never. Each strikes once.
struct ProbeFaults {
    unsigned fail_transfer = 0;    // the Nth bulk transfer (OUT or IN) fails with a device error
    unsigned short_reply_at = 0;   // the reply to the Nth vendor command is cut short by one byte
    unsigned unplug_after = 0;     // after the Nth vendor command is answered the probe is gone
    unsigned long_reply_at = 0;    // the reply to the Nth vendor command carries one extra byte
    unsigned garbage_reply_at = 0; // the reply to the Nth vendor command has every byte inverted
    unsigned empty_reply_at = 0;   // the reply to the Nth vendor command is a zero-length packet
    unsigned no_reply_at = 0;      // the Nth vendor command is served but never answered
    // The reply to the Nth vendor command is replaced by forged_reply (any
    // length, any bytes; the command itself is still served).
    unsigned forged_reply_at = 0;
    std::vector<uint8_t> forged_reply;
};

enum class ProbeStatus {
    ok,
    failed,     // transfer error (stall / I/O error)
    unplugged,  // the device has gone
    no_reply,   // an IN transfer with no reply pending: a real probe would not answer
    overflow,   // the reply is longer than the IN transfer asked for: the first
                // capacity bytes were delivered, the rest stays queued
};

struct ProbeModel {
    std::vector<uint8_t> memory;  // target memory from PROBE_MEMORY_BASE
    size_t high_water = 0;        // one past the highest byte written, counted from PROBE_MEMORY_BASE
    std::vector<ProbeCommand> log;
    ProbeFaults faults;
    std::vector<uint8_t> pending_reply;
    bool reply_pending = false;
    bool unplugged = false;
    unsigned transfers = 0;        // bulk transfers seen (OUT and IN)
    unsigned vendor_commands = 0;  // 0x94/0x95/0x96 requests served
    unsigned rejected = 0;         // vendor requests refused: truncated, or outside target memory
    std::deque<std::vector<uint8_t>> later_replies;  // replies queued behind pending_reply
};

// A probe with memory_size bytes of zeroed target memory.
ProbeModel probe_make(size_t memory_size = PROBE_MEMORY_DEFAULT_SIZE);

// Bulk OUT: the host sent these bytes as one transfer.
ProbeStatus probe_receive(ProbeModel& probe, const uint8_t* data, size_t length);

// Bulk IN: the host asks for up to capacity bytes; *received gets the count.
ProbeStatus probe_reply(ProbeModel& probe, uint8_t* buffer, size_t capacity, size_t* received);

// Drops the reply at the head of the queue (a transport that fails an
// overflowing IN transfer loses the rest of that reply).
void probe_discard_reply(ProbeModel& probe);

// One log line per vendor command: "write 0x1b040000 128", "read 0x1b040000 128", "finish".
std::string probe_log_line(const ProbeCommand& command);

// Target memory from PROBE_MEMORY_BASE up to the highest byte written.
std::vector<uint8_t> probe_written_memory(const ProbeModel& probe);
