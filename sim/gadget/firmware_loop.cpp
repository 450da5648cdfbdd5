#include "sim/gadget/firmware_loop.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/gadget/configfs_gadget.h"

namespace {

// Larger than any request; FunctionFS rounds OUT reads up to whole packets.
constexpr size_t TRANSFER_BUFFER = 16384;

size_t packet_size(GadgetSpeed speed) {
    return speed == GadgetSpeed::full ? 64 : 512;
}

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

// One request as the firmware sees it. Reading whole transfers, the
// kernel ends the read at a short or zero-length packet; reading packets,
// the firmware gathers them itself until a short one.
bool read_request(int out, const GadgetOptions& options, std::vector<uint8_t>* request) {
    request->assign(TRANSFER_BUFFER, 0);
    if (options.reads == GadgetReads::transfers) {
        const ssize_t got = read_endpoint(out, request->data(), request->size());
        if (got < 0) return false;
        request->resize(static_cast<size_t>(got));
        return true;
    }
    const size_t packet = packet_size(options.speed);
    size_t have = 0;
    for (;;) {
        const ssize_t got = read_endpoint(out, request->data() + have, packet);
        if (got < 0) return false;
        have += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < packet || have + packet > request->size()) break;
    }
    request->resize(have);
    return true;
}

bool write_reply(int in, const std::vector<uint8_t>& reply) {
    for (;;) {
        const ssize_t written = write(in, reply.data(), reply.size());
        if (written == static_cast<ssize_t>(reply.size())) return true;
        if (written < 0 && errno == EINTR) continue;
        return false;
    }
}

// The model's answers to the request just served, in order.
std::vector<std::vector<uint8_t>> take_replies(ProbeModel& model) {
    std::vector<std::vector<uint8_t>> replies;
    while (model.reply_pending) {
        std::vector<uint8_t> reply(TRANSFER_BUFFER);
        size_t length = 0;
        if (probe_reply(model, reply.data(), reply.size(), &length) != ProbeStatus::ok) break;
        reply.resize(length);
        replies.push_back(std::move(reply));
    }
    return replies;
}

}  // namespace

void serve_requests(FirmwarePipes pipes, FirmwareState& state, const GadgetOptions& options,
                    const std::string& gadget_dir) {
    unsigned requests = 0;
    std::vector<uint8_t> request;
    for (;;) {
        if (!read_request(pipes.out, options, &request)) continue;
        if (request.empty()) continue;  // a zero-length packet alone carries no request
        ++requests;
        if (requests == options.unplug_at) {
            unbind_udc(gadget_dir);
            continue;
        }
        std::vector<std::vector<uint8_t>> replies;
        {
            const std::lock_guard<std::mutex> hold(state.lock);
            probe_receive(state.model, request.data(), request.size());
            replies = take_replies(state.model);
        }
        for (const std::vector<uint8_t>& reply : replies) {
            if (!write_reply(pipes.in, reply)) break;
        }
    }
}
