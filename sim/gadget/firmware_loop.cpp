#include "sim/gadget/firmware_loop.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "sim/gadget/configfs_gadget.h"

namespace {

// Reading whole transfers, a read of one DAP packet ends at a short or
// zero-length packet, or once the packet is full: the kernel delimits the
// request as the firmware's USB stack would.
constexpr size_t REPLY_BUFFER = PROBE_DAP_PACKET_SIZE;

// One read; an interrupted read is retried, and a failure (the host went
// away: the endpoint is disabled) waits a little so that a gone host does
// not spin the loop. Returns the bytes read, or -1.
ssize_t read_endpoint(int fd, uint8_t* buffer, size_t capacity) {
    for (;;) {
        const ssize_t got = read(fd, buffer, capacity);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return -1;
    }
}

bool write_reply(int in, const std::vector<uint8_t>& reply) {
    for (;;) {
        const ssize_t written = write(in, reply.data(), reply.size());
        if (written == static_cast<ssize_t>(reply.size())) return true;
        if (written < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

void serve_requests(FirmwarePipes pipes, FirmwareState& state, const GadgetOptions& options,
                    const std::string& gadget_dir) {
    const bool packets = options.reads == GadgetReads::packets;
    std::vector<uint8_t> buffer(packets ? usb_bulk_packet_size(options.speed) : PROBE_DAP_PACKET_SIZE);
    bool unbound = false;
    for (;;) {
        const ssize_t got = read_endpoint(pipes.out, buffer.data(), buffer.size());
        if (got < 0 || unbound) continue;

        const std::lock_guard<std::mutex> hold(state.lock);
        const size_t length = static_cast<size_t>(got);
        state.model.now = probe_steady_now();
        const ProbeStatus status = packets ? probe_receive_packet(state.model, buffer.data(), length)
                                           : probe_receive(state.model, buffer.data(), length);
        // A request that finds the firmware gone pulls the gadget off the
        // bus: the host sees a real disconnect.
        if (status == ProbeStatus::unplugged) {
            unbound = true;
            unbind_udc(gadget_dir);
            continue;
        }
        state.replies.notify_one();
    }
}

void send_replies(FirmwarePipes pipes, FirmwareState& state) {
    std::vector<uint8_t> reply(REPLY_BUFFER);
    for (;;) {
        size_t length = 0;
        {
            std::unique_lock<std::mutex> hold(state.lock);
            state.replies.wait(hold, [&state] { return state.model.reply_pending; });
            state.model.now = probe_steady_now();
            const ProbeTime due = probe_reply_due(state.model);
            if (state.model.now < due) {
                // Woken early, or a reply queued meanwhile: look again then.
                state.replies.wait_for(hold, due - state.model.now);
                continue;
            }
            const ProbeStatus status = probe_reply(state.model, reply.data(), reply.size(), &length);
            if (status != ProbeStatus::ok && status != ProbeStatus::overflow) continue;
        }
        // A reply the host never reads stays queued here, as on a probe.
        write_reply(pipes.in, {reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length)});
    }
}
