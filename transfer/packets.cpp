// The three vendor commands, each alone inside the DAP_ExecuteCommands
// envelope: one request on the OUT pipe, then one reply on the IN pipe.
// Requests are assembled here, exchanged in one place, and an exchange
// works only when the whole request went out and the whole reply came in.
#include <cstring>

#include "transfer/transfer.h"

namespace {

constexpr ULONG REQUEST_BUFFER_SIZE = 512;
constexpr ULONG REPLY_BUFFER_SIZE = 260;
constexpr ULONG ENVELOPE_SIZE = 3;      // 0x7F, command count, command byte
constexpr ULONG BLOCK_HEADER_SIZE = 8;  // envelope, 32-bit address, count byte
constexpr UCHAR ONE_COMMAND = 0x01;

static_assert(BLOCK_HEADER_SIZE + CHUNK_SIZE <= REQUEST_BUFFER_SIZE);
static_assert(ENVELOPE_SIZE + CHUNK_SIZE <= REPLY_BUFFER_SIZE);

bool valid_count(int count) {
    return count >= 0 && count <= CHUNK_SIZE;
}

void put_envelope(UCHAR* request, UCHAR command) {
    request[0] = DAP_ExecuteCommands;
    request[1] = ONE_COMMAND;
    request[2] = command;
}

// Envelope, little-endian address, and the low byte of the count.
void put_block_header(UCHAR* request, UCHAR command, uint32_t address, int count) {
    put_envelope(request, command);
    request[3] = static_cast<UCHAR>(address & 0xFF);
    request[4] = static_cast<UCHAR>((address >> 8) & 0xFF);
    request[5] = static_cast<UCHAR>((address >> 16) & 0xFF);
    request[6] = static_cast<UCHAR>((address >> 24) & 0xFF);
    request[7] = static_cast<UCHAR>(count & 0xFF);
}

// One request, one reply. No read follows a failed write: the probe got no
// request, so it would send no reply and the read would wait for ever. The
// reply must echo the envelope and the command, or a garbled reply would
// pass its data off as target memory. A firmware that lacks the command
// answers the envelope with DAP_Invalid in the command's place and nothing
// after it, also where a read asked for data: that answer is told apart,
// since it means the wrong firmware rather than a bad transfer.
// A transfer that ran out of time is told apart from the other failures by
// the last error it left; an unopened handle is refused before any platform
// call, so it leaves none and must not be judged by an older one.
Exchange exchange(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, const UCHAR* request, ULONG request_length,
                  UCHAR* reply, ULONG reply_length) {
    if (iface == invalid_interface_handle()) {
        return Exchange::failed;
    }
    ULONG sent = request_length;
    if (!pipe_write(iface, &pipes.out, &sent, request)) {
        return pipe_timed_out() ? Exchange::timed_out : Exchange::failed;
    }
    if (sent != request_length) {
        return Exchange::failed;
    }
    ULONG received = 0;
    if (!pipe_read(iface, &pipes.in, reply_length, reply, &received)) {
        return pipe_timed_out() ? Exchange::timed_out : Exchange::failed;
    }
    const bool enveloped = received >= ENVELOPE_SIZE && reply[0] == request[0] && reply[1] == request[1];
    if (enveloped && received == ENVELOPE_SIZE && reply[2] == DAP_Invalid) {
        return Exchange::not_implemented;
    }
    const bool whole = enveloped && received == reply_length && reply[2] == request[2];
    return whole ? Exchange::done : Exchange::failed;
}

}  // namespace

Exchange read_block(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, int count,
                    UCHAR* destination) {
    if (!valid_count(count)) return Exchange::failed;
    UCHAR request[BLOCK_HEADER_SIZE];
    put_block_header(request, CMD_READ_BLOCK, address, count);
    UCHAR reply[REPLY_BUFFER_SIZE];
    const ULONG reply_length = ENVELOPE_SIZE + static_cast<ULONG>(count);
    const Exchange result = exchange(iface, pipes, request, sizeof request, reply, reply_length);
    if (result != Exchange::done) {
        return result;
    }
    // Only bytes that arrived reach the destination; the echo is skipped.
    std::memcpy(destination, reply + ENVELOPE_SIZE, static_cast<size_t>(count));
    return Exchange::done;
}

Exchange write_block(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, int count,
                     const UCHAR* source) {
    if (!valid_count(count)) return Exchange::failed;
    UCHAR request[REQUEST_BUFFER_SIZE];
    put_block_header(request, CMD_WRITE_BLOCK, address, count);
    std::memcpy(request + BLOCK_HEADER_SIZE, source, static_cast<size_t>(count));
    UCHAR reply[REPLY_BUFFER_SIZE];
    return exchange(iface, pipes, request, BLOCK_HEADER_SIZE + static_cast<ULONG>(count), reply, ENVELOPE_SIZE);
}

Exchange finish_download(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes) {
    if (!set_reply_time_limit(iface, pipes, FINISH_TIME_LIMIT_MS)) {
        return Exchange::failed;
    }
    UCHAR request[ENVELOPE_SIZE];
    put_envelope(request, CMD_FINISH);
    UCHAR reply[REPLY_BUFFER_SIZE];
    return exchange(iface, pipes, request, sizeof request, reply, ENVELOPE_SIZE);
}
