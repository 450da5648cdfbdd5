// The emulated probe's firmware. Packets are framed into requests as the
// speed asks; a request is either one command, or the DAP_ExecuteCommands
// envelope (0x7F, count, commands). The answer of each request is queued as
// one reply for the next bulk IN transfer. Commands outside the three
// vendor ones are the standard commands (sim/probe_standard.cpp).
#include "sim/probe_model.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "sim/probe_standard.h"

namespace {

constexpr uint8_t ID_DAP_EXECUTE_COMMANDS = 0x7F;
constexpr uint8_t ID_DAP_INVALID = 0xFF;
constexpr uint8_t ID_READ_BLOCK = 0x94;
constexpr uint8_t ID_WRITE_BLOCK = 0x95;
constexpr uint8_t ID_FINISH = 0x96;

// Command byte, 32-bit address, count byte.
constexpr size_t BLOCK_HEADER_SIZE = 6;
constexpr uint8_t EXTRA_REPLY_BYTE = 0xEE;

uint32_t get_le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Offset into target memory of [address, address + length), or -1 when any
// byte of it lies outside.
int64_t memory_offset(const ProbeModel& probe, uint32_t address, size_t length) {
    if (address < PROBE_MEMORY_BASE) return -1;
    const uint64_t offset = address - PROBE_MEMORY_BASE;
    if (offset + length > probe.memory.size()) return -1;
    return static_cast<int64_t>(offset);
}

// The faults that shape the reply of the request that carried a vendor
// command, keyed by that command's number.
struct ReplyShape {
    bool shorten = false;
    bool lengthen = false;
    bool garble = false;
    bool empty = false;
    bool drop = false;
    bool forge = false;
    bool late = false;
};

void note_vendor_command(ProbeModel& probe, ProbeCommandKind kind, uint32_t address, uint32_t length,
                         ReplyShape& shape) {
    ++probe.vendor_commands;
    probe.log.push_back({kind, address, length});
    const unsigned n = probe.vendor_commands;
    const ProbeFaults& f = probe.faults;
    shape.shorten |= f.short_reply_at == n;
    shape.lengthen |= f.long_reply_at == n;
    shape.garble |= f.garbage_reply_at == n;
    shape.empty |= f.empty_reply_at == n;
    shape.drop |= f.no_reply_at == n;
    shape.forge |= f.forged_reply_at == n;
    shape.late |= f.reply_delay_ms != 0 && (f.reply_delay_at == 0 || f.reply_delay_at == n);
}

// A hung firmware still takes requests and serves them, but answers none
// from the muting command on.
bool muted(const ProbeModel& probe) {
    return probe.faults.mute_from != 0 && probe.vendor_commands >= probe.faults.mute_from;
}

// Serves one vendor block command (read or write) at request[0..length).
// Returns the bytes consumed. A request the firmware cannot carry out adds
// nothing to the reply.
size_t serve_block(ProbeModel& probe, const uint8_t* request, size_t length, std::vector<uint8_t>& reply,
                   ReplyShape& shape) {
    const uint8_t id = request[0];
    const ProbeCommandKind kind = id == ID_READ_BLOCK ? ProbeCommandKind::read : ProbeCommandKind::write;
    if (length < BLOCK_HEADER_SIZE) {
        note_vendor_command(probe, kind, 0, 0, shape);
        ++probe.rejected;
        return length;
    }
    const uint32_t address = get_le32(request + 1);
    const uint8_t count = request[5];
    note_vendor_command(probe, kind, address, count, shape);
    const int64_t offset = memory_offset(probe, address, count);

    if (kind == ProbeCommandKind::read) {
        if (offset < 0) {
            ++probe.rejected;
            return BLOCK_HEADER_SIZE;
        }
        reply.push_back(id);
        const auto first = probe.memory.begin() + offset;
        reply.insert(reply.end(), first, first + count);
        return BLOCK_HEADER_SIZE;
    }

    if (length - BLOCK_HEADER_SIZE < count || offset < 0) {
        ++probe.rejected;
        return std::min(length, BLOCK_HEADER_SIZE + count);
    }
    std::memcpy(probe.memory.data() + offset, request + BLOCK_HEADER_SIZE, count);
    for (const uint32_t cell : probe.faults.stuck_at) {
        if (cell >= offset && cell < offset + count) probe.memory[cell] = static_cast<uint8_t>(~probe.memory[cell]);
    }
    probe.high_water = std::max(probe.high_water, static_cast<size_t>(offset) + count);
    reply.push_back(id);
    return BLOCK_HEADER_SIZE + count;
}

bool lacks(const ProbeModel& probe, uint8_t id) {
    const std::vector<uint8_t>& lacking = probe.faults.invalid_commands;
    return std::find(lacking.begin(), lacking.end(), id) != lacking.end();
}

// Serves one command at request[0..length), length >= 1. Returns the bytes
// consumed.
size_t serve_command(ProbeModel& probe, const uint8_t* request, size_t length, std::vector<uint8_t>& reply,
                     ReplyShape& shape) {
    if (lacks(probe, request[0])) {
        probe.log.push_back({ProbeCommandKind::invalid, 0, 0, request[0]});
        reply.push_back(ID_DAP_INVALID);
        return 1;
    }
    switch (request[0]) {
        case ID_READ_BLOCK:
        case ID_WRITE_BLOCK:
            return serve_block(probe, request, length, reply, shape);
        case ID_FINISH:
            note_vendor_command(probe, ProbeCommandKind::finish, 0, 0, shape);
            reply.push_back(ID_FINISH);
            return 1;
        default:
            break;
    }
    return serve_standard_command(probe, request, length, reply);
}

void queue_reply(ProbeModel& probe, std::vector<uint8_t> reply, unsigned delay_ms = 0) {
    const ProbeTime due = probe.now + std::chrono::milliseconds(delay_ms);
    if (!probe.reply_pending) {
        probe.pending_reply = std::move(reply);
        probe.pending_due = due;
        probe.reply_pending = true;
    } else {
        probe.later_replies.push_back({std::move(reply), due});
    }
}

// The plug is pulled once the vendor commands before the chosen one have
// been served and their answers have left the probe.
void check_unplug(ProbeModel& probe) {
    const unsigned from = probe.faults.unplug_from;
    if (from != 0 && probe.vendor_commands + 1 >= from && !probe.reply_pending) {
        probe.unplugged = true;
    }
}

// Counts a bulk transfer and says whether it can go ahead.
ProbeStatus begin_transfer(ProbeModel& probe) {
    check_unplug(probe);  // a probe gone before its first command goes here
    ++probe.transfers;
    if (probe.unplugged) return ProbeStatus::unplugged;
    if (probe.faults.fail_transfer == probe.transfers) return ProbeStatus::failed;
    return ProbeStatus::ok;
}

// Serves one whole request and queues its reply.
void serve_request(ProbeModel& probe, const uint8_t* data, size_t length) {
    if (length == 0) return;  // a zero-length packet carries no request

    std::vector<uint8_t> reply;
    ReplyShape shape;
    if (data[0] != ID_DAP_EXECUTE_COMMANDS || lacks(probe, data[0])) {
        serve_command(probe, data, length, reply, shape);
    } else if (length < 2) {
        reply.push_back(ID_DAP_INVALID);
    } else {
        const uint8_t count = data[1];
        reply.push_back(ID_DAP_EXECUTE_COMMANDS);
        reply.push_back(count);
        size_t at = 2;
        for (unsigned i = 0; i < count && at < length; ++i) {
            if (data[at] == ID_DAP_EXECUTE_COMMANDS) {  // envelopes do not nest
                reply.push_back(ID_DAP_INVALID);
                ++at;
                continue;
            }
            at += serve_command(probe, data + at, length - at, reply, shape);
        }
    }

    if (shape.shorten && !reply.empty()) reply.pop_back();
    if (shape.lengthen) reply.push_back(EXTRA_REPLY_BYTE);
    if (shape.garble) {
        for (uint8_t& byte : reply) byte = static_cast<uint8_t>(~byte);
    }
    if (shape.empty) reply.clear();
    if (shape.forge) reply = probe.faults.forged_reply;
    if (!shape.drop && !muted(probe)) {
        queue_reply(probe, std::move(reply), shape.late ? probe.faults.reply_delay_ms : 0);
    }
    check_unplug(probe);
}

// One packet into the firmware's request buffer. Per-packet framing serves
// each packet; whole-transfer framing serves the buffer when a short packet
// ends the transfer or the buffer is full.
void take_packet(ProbeModel& probe, const uint8_t* data, size_t length) {
    if (!probe.framing.whole_transfers) return serve_request(probe, data, length);
    std::vector<uint8_t>& buffer = probe.partial_request;
    if (length != 0) buffer.insert(buffer.end(), data, data + length);
    if (length == probe.framing.max_packet && buffer.size() < PROBE_DAP_PACKET_SIZE) return;
    const std::vector<uint8_t> request = std::move(buffer);
    buffer.clear();
    serve_request(probe, request.data(), request.size());
}

}  // namespace

ProbeModel probe_make(size_t memory_size) {
    ProbeModel probe;
    probe.memory.assign(memory_size, 0);
    return probe;
}

void probe_set_speed(ProbeModel& probe, UsbSpeed speed) {
    const uint16_t packet = usb_bulk_packet_size(speed);
    probe.framing = {packet, packet < PROBE_DAP_PACKET_SIZE};
}

void probe_queue_stale_reply(ProbeModel& probe) {
    queue_reply(probe, {ID_DAP_EXECUTE_COMMANDS, 0x01, ID_WRITE_BLOCK});
}

ProbeStatus probe_receive(ProbeModel& probe, const uint8_t* data, size_t length) {
    const ProbeStatus status = begin_transfer(probe);
    if (status != ProbeStatus::ok) return status;
    serve_request(probe, data, length);
    return ProbeStatus::ok;
}

ProbeStatus probe_receive_packet(ProbeModel& probe, const uint8_t* data, size_t length) {
    // A packet that continues a request is part of the transfer already counted.
    if (probe.framing.whole_transfers && !probe.partial_request.empty()) {
        if (probe.unplugged) return ProbeStatus::unplugged;
    } else {
        const ProbeStatus status = begin_transfer(probe);
        if (status != ProbeStatus::ok) return status;
    }
    take_packet(probe, data, length);
    return ProbeStatus::ok;
}

ProbeStatus probe_receive_transfer(ProbeModel& probe, const uint8_t* data, size_t length, bool zero_packet) {
    const ProbeStatus status = begin_transfer(probe);
    if (status != ProbeStatus::ok) return status;
    const size_t packet = std::max<size_t>(probe.framing.max_packet, 1);
    size_t at = 0;
    do {  // a zero-length transfer is one zero-length packet on the bus
        const size_t n = std::min(packet, length - at);
        take_packet(probe, data + at, n);
        at += n;
    } while (at < length);
    if (zero_packet && length != 0 && length % packet == 0) take_packet(probe, nullptr, 0);
    return ProbeStatus::ok;
}

ProbeStatus probe_reply(ProbeModel& probe, uint8_t* buffer, size_t capacity, size_t* received) {
    if (received != nullptr) *received = 0;
    if (probe.unplugged) return ProbeStatus::unplugged;
    // With nothing to send yet (no reply, or a late one not due) the firmware
    // lets the IN request wait (NAKs it on the bus): that is no transfer
    // yet, however often the host asks.
    if (!probe.reply_pending || probe.now < probe.pending_due) return ProbeStatus::no_reply;
    ++probe.transfers;
    if (probe.faults.fail_transfer == probe.transfers) {
        // The answer is lost with the failed transfer.
        probe_discard_reply(probe);
        check_unplug(probe);
        return ProbeStatus::failed;
    }

    std::vector<uint8_t>& reply = probe.pending_reply;
    const size_t n = std::min(capacity, reply.size());
    if (n != 0) std::memcpy(buffer, reply.data(), n);
    if (received != nullptr) *received = n;
    if (reply.size() > capacity) {
        // The reply goes out in packets: a transfer that ends on a packet
        // boundary leaves the rest for the next one, while one that ends
        // inside a packet gets more than it asked for (babble).
        reply.erase(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n));
        const bool on_boundary = capacity != 0 && capacity % std::max<size_t>(probe.framing.max_packet, 1) == 0;
        return on_boundary ? ProbeStatus::ok : ProbeStatus::overflow;
    }
    probe_discard_reply(probe);
    check_unplug(probe);
    return ProbeStatus::ok;
}

void probe_discard_reply(ProbeModel& probe) {
    if (!probe.reply_pending) return;
    if (probe.later_replies.empty()) {
        probe.pending_reply.clear();
        probe.pending_due = {};
        probe.reply_pending = false;
        return;
    }
    probe.pending_reply = std::move(probe.later_replies.front().bytes);
    probe.pending_due = probe.later_replies.front().due;
    probe.later_replies.pop_front();
}

ProbeTime probe_reply_due(const ProbeModel& probe) {
    return probe.reply_pending ? probe.pending_due : ProbeTime{};
}

ProbeTime probe_steady_now() {
    return std::chrono::steady_clock::now().time_since_epoch();
}

std::string probe_log_line(const ProbeCommand& command) {
    char line[48];
    switch (command.kind) {
        case ProbeCommandKind::write:
            std::snprintf(line, sizeof line, "write 0x%08" PRIx32 " %" PRIu32, command.address, command.length);
            return line;
        case ProbeCommandKind::read:
            std::snprintf(line, sizeof line, "read 0x%08" PRIx32 " %" PRIu32, command.address, command.length);
            return line;
        case ProbeCommandKind::finish:
            return "finish";
        case ProbeCommandKind::invalid:
            std::snprintf(line, sizeof line, "invalid 0x%02x", static_cast<unsigned>(command.id));
            return line;
        case ProbeCommandKind::other:
            break;
    }
    return "other";
}

std::vector<uint8_t> probe_written_memory(const ProbeModel& probe) {
    return {probe.memory.begin(), probe.memory.begin() + static_cast<std::ptrdiff_t>(probe.high_water)};
}
