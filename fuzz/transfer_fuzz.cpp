// The device job, its procedures and the vendor exchanges against a hostile
// probe on the fake platform, with the image in a memory file (no
// directory, nothing to create or remove per run).
//
// The input scripts one job: the mode (download or read-back), up to three
// probes (the last one is used), its target memory size (small sizes make
// the probe refuse writes past its end), its endpoints, the probe model's
// faults (a failing transfer, short, long, inverted, empty, missing and
// forged replies, an unplug after some command), one failing platform call
// anywhere in discovery, link opening or the transfers, and the image.
//
// Properties, whatever the probe does:
// - every device, interface, device set and local-heap block is released;
// - only the last probe receives vendor commands;
// - a download's commands are writes of consecutive chunks from the load
//   address, at most one finish and nothing after it; a finish means the
//   probe holds the whole image there; with no fault the finish is sent;
// - a read-back file holds only bytes the probe really sent for the chunks
//   in order (a prefix of target memory), and all 64 KiB when no fault;
// - the job reports success only when it did its work (a download's finish
//   sent, a read-back's 64 KiB written), and always when nothing went wrong;
// - a download never writes the image file, a read-back never prints
//   progress, and no message shows an unfilled printf conversion.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/console_capture.h"
#include "fuzz/support/fake_run.h"
#include "fuzz/support/fuzz_bytes.h"
#include "fuzz/support/memory_file.h"
#include "fuzz/support/probe_faults.h"
#include "sim/fake_platform/fake_platform.h"
#include "transfer/device_job.h"
#include "transfer/transfer.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& console) {
    std::fprintf(stderr, "transfer: %s\nconsole:\n%s\n", what, console.c_str());
    std::abort();
}

// The platform calls a fault may strike. The release calls are left out:
// a failing CloseHandle keeps the handle on the platform's side, which the
// release check would take for a leak.
const char* const FAILABLE_CALLS[] = {
    "SetupDiGetClassDevsW",        "SetupDiEnumDeviceInfo",         "SetupDiEnumDeviceInterfaces",
    "SetupDiGetDeviceInterfaceDetailW", "CreateFileW",              "LocalAlloc",
    "WinUsb_Initialize",           "WinUsb_QueryDeviceInformation", "WinUsb_QueryInterfaceSettings",
    "WinUsb_QueryPipe",            "WinUsb_WritePipe",              "WinUsb_ReadPipe",
};
const DWORD FAILURE_ERRORS[] = {0, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE,
                                ERROR_INSUFFICIENT_BUFFER, ERROR_NO_MORE_ITEMS, ERROR_NOT_ENOUGH_MEMORY,
                                ERROR_SEM_TIMEOUT};

// 0 (never) most of the time, otherwise a command number.
struct Script {
    JobMode mode = JobMode::download;
    size_t probes = 1;
    FakeProbeConfig config;
    ProbeFaults faults;
    bool call_fails = false;
    const char* failing_call = nullptr;
    unsigned failing_nth = 0;
    DWORD failing_error = 0;
    std::vector<uint8_t> image;
};

Script read_script(FuzzBytes& in) {
    Script s;
    s.config.memory_size = READBACK_SIZE;  // room for a whole read-back and any image the script makes
    const uint8_t shape = take_u8(in);
    s.mode = (shape & 3) == 1 ? JobMode::read_back : JobMode::download;
    s.probes = (shape >> 2) & 3;  // 0 to 3
    if (shape & 0x10) s.config.memory_size = 64u + take_u8(in) * 64u;  // 64 B to 16 KiB
    if (shape & 0x20) {
        // Odd endpoints: two or three of random type and address.
        const size_t count = 1 + take_u8(in) % 3;
        s.config.endpoints.clear();
        for (size_t i = 0; i < count; ++i) {
            const uint8_t type = take_u8(in) % 4;
            const uint8_t id = take_u8(in);
            s.config.endpoints.push_back({static_cast<USBD_PIPE_TYPE>(type), id, 512, 0});
        }
    }
    s.config.bus_speed = static_cast<FakeBusSpeed>(take_u8(in) % 4);
    ProbeFaults& f = s.faults;
    take_probe_faults(in, f);
    take_time_faults(in, f);
    const uint8_t call = take_u8(in);
    if (call >= 0xA0) {
        s.call_fails = true;
        s.failing_call = FAILABLE_CALLS[call % (sizeof FAILABLE_CALLS / sizeof FAILABLE_CALLS[0])];
        s.failing_nth = 1 + take_u8(in) % 8;
        s.failing_error = FAILURE_ERRORS[take_u8(in) % (sizeof FAILURE_ERRORS / sizeof FAILURE_ERRORS[0])];
    }
    const uint8_t length = take_u8(in);
    s.image = take_rest(in);
    // One image in four is stretched by up to 10 KB: past the 64th chunk,
    // the latest a scripted fault strikes.
    if (length % 4 == 1) s.image = stretch(s.image, length * 41u + s.image.size());
    return s;
}

bool default_endpoints(const FakeProbeConfig& config) {
    return FakeProbeConfig{}.endpoints.size() == config.endpoints.size() &&
           std::memcmp(FakeProbeConfig{}.endpoints.data(), config.endpoints.data(),
                       config.endpoints.size() * sizeof(WINUSB_PIPE_INFORMATION)) == 0;
}

// Nothing at all went wrong: the job must then complete.
bool fault_free(const Script& s) {
    const ProbeFaults& f = s.faults;
    // A reply late by no more than the exchange limit is slow, not a fault.
    const bool model_faults = f.fail_transfer || f.short_reply_at || f.unplug_from || f.long_reply_at ||
                              f.garbage_reply_at || f.empty_reply_at || f.no_reply_at || f.forged_reply_at ||
                              f.mute_from || f.reply_delay_ms > EXCHANGE_TIME_LIMIT_MS;
    const size_t needed = s.mode == JobMode::read_back ? READBACK_SIZE : s.image.size();
    return s.probes > 0 && !model_faults && !s.call_fails && default_endpoints(s.config) &&
           s.config.memory_size >= needed;
}

// Target memory before the job: a pattern no image or reply repeats by chance.
void fill_memory(ProbeModel& model) {
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> bytes(READBACK_SIZE);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        return bytes;
    }();
    std::copy_n(pattern.begin(), std::min(pattern.size(), model.memory.size()), model.memory.begin());
}

void check_download(const Script& s, const ProbeModel& model, bool done, const std::string& console) {
    size_t finishes = 0;
    uint64_t next = LOAD_ADDRESS;
    for (const ProbeCommand& command : model.log) {
        if (finishes != 0) fail("a command follows the finish", console);
        if (command.kind == ProbeCommandKind::finish) {
            ++finishes;
            continue;
        }
        if (command.kind != ProbeCommandKind::write) fail("a download sent something other than writes", console);
        const uint64_t offset = next - LOAD_ADDRESS;
        const uint64_t left = s.image.size() - offset;
        if (command.address != next || offset >= s.image.size() ||
            command.length != (left < CHUNK_SIZE ? left : CHUNK_SIZE)) {
            fail("writes are not the image's chunks in order", console);
        }
        next += command.length;
    }
    if (finishes != 0) {
        // The finish starts the image: it must be there whole.
        if (next - LOAD_ADDRESS != s.image.size()) fail("finish sent before the whole image", console);
        // A forged reply with a proper header is one no host can tell from a
        // real one, so a write it answered may have been refused unseen.
        const std::vector<uint8_t>& forged = s.faults.forged_reply;
        const bool undetectable = s.faults.forged_reply_at != 0 && forged.size() >= 3 && forged[0] == 0x7F &&
                                  forged[1] == 0x01 && forged[2] == CMD_WRITE_BLOCK;
        const bool held = model.memory.size() >= s.image.size() &&
                          std::equal(s.image.begin(), s.image.end(), model.memory.begin());
        if (!held && !undetectable) fail("finish sent but target memory differs from the image", console);
    } else if (fault_free(s)) {
        fail("no fault, yet no finish", console);
    } else if (done) {
        fail("a download without its finish reported success", console);
    }
    if (fault_free(s) && !done) fail("no fault, yet the download reported failure", console);
    if (memory_file_contents() != s.image) fail("the image file changed", console);
}

// Whether the reply to vendor command `number` may differ from target
// memory in a way no host can see: forged with a proper header, or cut by
// one byte and lengthened by one (the last data byte replaced).
bool undetectable_reply(const ProbeFaults& faults, size_t number, size_t length) {
    const std::vector<uint8_t>& forged = faults.forged_reply;
    const bool forged_whole = faults.forged_reply_at == number && forged.size() >= 3 + length &&
                              forged[0] == 0x7F && forged[1] == 0x01 && forged[2] == CMD_READ_BLOCK;
    const bool substituted = faults.short_reply_at == number && faults.long_reply_at == number &&
                             faults.garbage_reply_at != number && faults.empty_reply_at != number &&
                             faults.forged_reply_at != number;
    return forged_whole || substituted;
}

// Whether some reply may stand in undetectably: only then can the file
// hold bytes other than target memory, and only then are the replies
// recorded to check them against (recording every exchange of a 64 KiB
// read-back costs more than the read-back itself). Any other reply the
// host accepts wrongly puts bytes other than target memory into the file.
bool replies_needed(const Script& s) {
    const ProbeFaults& f = s.faults;
    return s.mode == JobMode::read_back &&
           (f.forged_reply_at != 0 || (f.short_reply_at != 0 && f.short_reply_at == f.long_reply_at));
}

void check_read_back(const Script& s, const ProbeModel& model, bool done, const std::string& console) {
    for (const ProbeCommand& command : model.log) {
        if (command.kind != ProbeCommandKind::read) fail("a read-back sent something other than reads", console);
    }
    // Empty when the device job stopped before the procedure.
    const std::vector<uint8_t> file = memory_file_contents();
    if (file.size() > READBACK_SIZE) fail("read-back file longer than asked", console);
    // Chunk k of the file came with the k-th reply read after the first
    // request went out (each exchange reads once, after its request; reads
    // before that only drain the pipe).
    std::vector<const FakeCall*> replies;
    bool requested = false;
    for (const FakeCall& call : fake_calls()) {
        requested = requested || call.function == "WinUsb_WritePipe";
        if (requested && call.function == "WinUsb_ReadPipe") replies.push_back(&call);
    }
    for (size_t offset = 0; offset < file.size(); offset += CHUNK_SIZE) {
        const size_t length = std::min<size_t>(CHUNK_SIZE, file.size() - offset);
        const size_t number = offset / CHUNK_SIZE + 1;
        const uint8_t* chunk = file.data() + offset;
        if (replies_needed(s)) {
            const std::vector<uint8_t>& reply = replies.at(number - 1)->bytes;
            if (reply.size() != 3 + length || !std::equal(chunk, chunk + length, reply.begin() + 3)) {
                fail("read-back file holds bytes that were not received", console);
            }
        }
        const bool as_memory = offset + length <= model.memory.size() &&
                               std::equal(chunk, chunk + length, model.memory.begin() + static_cast<std::ptrdiff_t>(offset));
        if (!as_memory && !undetectable_reply(s.faults, number, length)) {
            fail("read-back file holds bytes that are not target memory", console);
        }
    }
    if (fault_free(s) && (file.size() != READBACK_SIZE || !done)) fail("no fault, yet the read-back is short", console);
    if (done && file.size() != READBACK_SIZE) fail("a short read-back reported success", console);
    if (console.find("bytes left") != std::string::npos) fail("read-back printed progress", console);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    const Script s = read_script(in);

    const FakeRun run;
    fake_set_recording(replies_needed(s));
    for (size_t i = 0; i < s.probes; ++i) {
        FakeProbeConfig config = s.config;
        config.path += static_cast<wchar_t>(L'0' + i);  // each probe a path of its own
        const size_t number = fake_add_probe(config);
        fill_memory(fake_probe(number));
        fake_probe(number).faults = s.faults;
    }
    if (s.call_fails) fake_fail_call(s.failing_call, s.failing_nth, s.failing_error);
    set_memory_file(s.mode != JobMode::read_back ? s.image : std::vector<uint8_t>{});
    if (s.mode != JobMode::read_back && s.probes > 0) {
        // Memory the image has not been written to reads back as not-the-image.
        for (size_t i = 0; i < s.probes; ++i) {
            std::vector<uint8_t>& memory = fake_probe(i).memory;
            for (size_t k = 0; k < s.image.size() && k < memory.size(); ++k) memory[k] = static_cast<uint8_t>(~s.image[k]);
        }
    }

    console_capture_begin();
    const bool done = run_device_job(s.mode, memory_file().path.c_str());
    const std::string console = console_capture_end();

    if (fake_open_devices() != 0 || fake_open_interfaces() != 0 || fake_open_device_sets() != 0 ||
        fake_local_blocks() != 0) {
        fail("the job left a handle, a device set or a heap block behind", console);
    }
    if (console.find('%') != std::string::npos) fail("a message shows an unfilled conversion", console);
    // However the probe answers, no read waits past its pipe's limit (the
    // fake's clock would show a wait without one as a day): the job's
    // virtual time is bounded by its reads, of which one is the finish.
    const uint64_t bound = fake_call_count("WinUsb_ReadPipe") * uint64_t{EXCHANGE_TIME_LIMIT_MS} + FINISH_TIME_LIMIT_MS;
    if (fake_now_ms() > bound) fail("an exchange waited past its time limit", console);
    // The walk may end early when an enumeration call fails; the probe
    // opened is the last one whose path was printed.
    const size_t path_line = console.rfind("Device path:  ");
    const size_t line_end = console.find('\n', path_line);
    // A platform that reports a detail query as done without filling it in
    // leaves an empty path, which names no probe.
    const bool named = path_line != std::string::npos && line_end != std::string::npos &&
                       console[line_end - 1] >= '0' && console[line_end - 1] < static_cast<char>('0' + s.probes);
    if (!named) {
        if (done) fail("the job reported success without opening a probe", console);
        for (size_t i = 0; i < s.probes; ++i) {
            if (!fake_probe(i).log.empty()) fail("a probe got commands though no path of it was printed", console);
        }
        return 0;
    }
    const size_t opened = static_cast<size_t>(console[line_end - 1] - '0');
    for (size_t i = 0; i < s.probes; ++i) {
        if (i != opened && !fake_probe(i).log.empty()) fail("a probe other than the last walked got commands", console);
    }
    const ProbeModel& model = fake_probe(opened);
    if (s.mode == JobMode::read_back) {
        check_read_back(s, model, done, console);
    } else {
        check_download(s, model, done, console);
    }
    return 0;
}
