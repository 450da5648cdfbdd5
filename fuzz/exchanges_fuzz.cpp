// The three vendor exchanges, called directly in any order with any
// address and count, against a probe model with faults.
//
// The input: the faults (one byte each, most of them "never"), then a
// sequence of exchanges: a kind byte (read, write, finish), an address near
// the load address or anywhere, a count from -8 to 135 and, for writes, the
// data. Properties: a count outside one chunk is refused before any
// platform call; a failed read leaves its destination untouched and a
// successful one fills exactly count bytes; up to the first failed exchange
// (after which a reply may still wait in the pipe, and the procedures stop
// there too), a read that reports success holds target memory and a write
// that reports success was stored, unless a forged reply with a proper
// header stands in for the probe's own. A forged reply longer than its
// exchange read leaves its rest in the pipe the same way: WinUSB keeps it
// for the next read, which no exchange can tell from its own reply (a
// download then fails at its finish, which takes a write's reply).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/console_capture.h"
#include "fuzz/support/fake_run.h"
#include "fuzz/support/fuzz_bytes.h"
#include "fuzz/support/probe_faults.h"
#include "sim/fake_platform/fake_platform.h"
#include "transfer/transfer.h"

namespace {

[[noreturn]] void fail(const char* what, uint32_t address, int count) {
    std::fprintf(stderr, "exchanges: %s (address 0x%08x, count %d)\n", what, address, count);
    std::abort();
}

constexpr size_t MEMORY_SIZE = 4096;
constexpr UCHAR UNTOUCHED = 0xCC;

uint32_t address_for(FuzzBytes& in) {
    const uint8_t choice = take_u8(in);
    if (choice < 0xF0) return LOAD_ADDRESS + take_u8(in) * 17u;  // mostly inside target memory
    return take_u32(in);                                         // anywhere at all
}

// A reply the host cannot tell from the probe's own: forged with the
// proper header, or one byte cut and one byte added.
bool undetectable(const ProbeFaults& f, unsigned number, UCHAR command, size_t reply_length) {
    const std::vector<uint8_t>& forged = f.forged_reply;
    const bool forged_whole = f.forged_reply_at == number && forged.size() >= reply_length && forged.size() >= 3 &&
                              forged[0] == 0x7F && forged[1] == 0x01 && forged[2] == command;
    const bool substituted = f.short_reply_at == number && f.long_reply_at == number && f.garbage_reply_at != number &&
                             f.empty_reply_at != number && f.forged_reply_at != number;
    return forged_whole || substituted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    const FakeRun run;
    fake_set_recording(false);
    FakeProbeConfig config;
    config.memory_size = MEMORY_SIZE;
    ProbeModel& probe = fake_probe(fake_add_probe(config));
    for (size_t i = 0; i < MEMORY_SIZE; ++i) probe.memory[i] = static_cast<uint8_t>(i * 13 + 7);
    ProbeFaults& f = probe.faults;
    take_probe_faults(in, f);
    const uint8_t pipe_failure = take_u8(in);
    if (pipe_failure >= 0xE0) {
        fake_fail_call(pipe_failure & 1 ? "WinUsb_ReadPipe" : "WinUsb_WritePipe", 1 + take_u8(in) % 16,
                       pipe_failure & 2 ? 0 : ERROR_GEN_FAILURE);
    }

    HANDLE device = CreateFileW(config.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    WINUSB_INTERFACE_HANDLE iface = invalid_interface_handle();
    if (device == INVALID_HANDLE_VALUE || !WinUsb_Initialize(device, &iface)) std::abort();
    const PipePair pipes{0x81, 0x01};

    bool in_step = true;  // no exchange has failed yet
    for (int step = 0; step < 64 && in.size > 0; ++step) {
        const uint8_t kind = take_u8(in) % 3;
        const uint32_t address = address_for(in);
        const int count = static_cast<int>(take_u8(in) % 144) - 8;
        const size_t transfers_before = fake_call_count("WinUsb_WritePipe") + fake_call_count("WinUsb_ReadPipe");
        const unsigned number = probe.vendor_commands + 1;
        const bool valid = count >= 0 && count <= CHUNK_SIZE;
        const uint64_t offset = static_cast<uint64_t>(address) - PROBE_MEMORY_BASE;
        const bool inside = address >= PROBE_MEMORY_BASE && valid && offset + static_cast<uint64_t>(count) <= MEMORY_SIZE;
        bool ok = false;

        if (kind == 0) {
            UCHAR destination[CHUNK_SIZE + 16];
            std::memset(destination, UNTOUCHED, sizeof destination);
            ok = read_block(iface, pipes, address, count, destination) == Exchange::done;
            const size_t filled = ok ? static_cast<size_t>(count) : 0;
            for (size_t i = filled; i < sizeof destination; ++i) {
                if (destination[i] != UNTOUCHED) fail("a read wrote past what it received", address, count);
            }
            if (ok && in_step && !undetectable(f, number, CMD_READ_BLOCK, static_cast<size_t>(count) + 3) &&
                (!inside || std::memcmp(destination, probe.memory.data() + offset, filled) != 0)) {
                fail("a read reported success without target memory", address, count);
            }
        } else if (kind == 1) {
            const std::vector<uint8_t> bytes = take_bytes(in, valid ? static_cast<size_t>(count) : 0);
            UCHAR source[CHUNK_SIZE] = {};
            std::copy(bytes.begin(), bytes.end(), source);
            ok = write_block(iface, pipes, address, count, source) == Exchange::done;
            if (ok && in_step && !undetectable(f, number, CMD_WRITE_BLOCK, 3) &&
                (!inside || std::memcmp(source, probe.memory.data() + offset, static_cast<size_t>(count)) != 0)) {
                fail("a write reported success but was not stored", address, count);
            }
        } else {
            ok = finish_download(iface, pipes) == Exchange::done;
            if (ok && in_step && !undetectable(f, number, CMD_FINISH, 3) &&
                (probe.log.empty() || probe.log.back().kind != ProbeCommandKind::finish)) {
                fail("a finish reported success but the probe got none", address, count);
            }
        }
        const size_t transfers_after = fake_call_count("WinUsb_WritePipe") + fake_call_count("WinUsb_ReadPipe");
        if (kind != 2 && !valid && (ok || transfers_after != transfers_before)) {
            fail("a count outside one chunk was not refused up front", address, count);
        }
        const size_t reply_length = kind == 0 && valid ? static_cast<size_t>(count) + 3 : 3;
        const bool forged_tail = f.forged_reply_at == number && probe.vendor_commands >= number &&
                                 f.forged_reply.size() > reply_length;
        if (!ok || forged_tail) in_step = false;
    }

    CloseHandle(device);
    WinUsb_Free(iface);
    if (fake_open_devices() != 0 || fake_open_interfaces() != 0) std::abort();
    return 0;
}
