/*
 * Keeps the single Engine of the process: its settings, its emulated probes and its output files.
 * The first engine() call builds it by reading the settings file, opening the log and trace, then
 * making each probe together with a file system entry that lets CreateFileW find its device path;
 * engine_state() hands out the same object without that step. Log and memory output follow the
 * probe at index talking_probe, and neither is written while that index is negative.
 */
#include "sim/win/engine.h"

#include <cstdarg>
#include <cwctype>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* CONFIG_VARIABLE = "DAPLOAD_WINSIM";
// The serial goes between head and tail; the IDs are those usb_device_spec gives a probe, 0x1209
// and 0x0001.
constexpr const wchar_t* PATH_HEAD = L"\\\\?\\usb#vid_1209&pid_0001#";
constexpr const wchar_t* PATH_TAIL = L"#{cdb3b5ad-293b-4663-aa36-1aae46463776}";
constexpr const wchar_t* REAL_SETUPAPI = L"wine_setupapi.dll";

// Widens byte by byte without decoding, so the text must be ASCII.
std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool read_config(EngineConfig* config) {
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(CONFIG_VARIABLE, path, sizeof path);
    // An unset variable gives 0, and a value too long for the buffer gives the size it needs; both
    // leave *config untouched.
    if (length == 0 || length >= sizeof path) return true;  // no settings: one plain probe
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "probe engine: cannot read %s\n", path);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string error;
    if (!parse_engine_config(text.str(), config, &error)) {
        std::fprintf(stderr, "probe engine: %s: bad setting: %s\n", path, error.c_str());
        return false;
    }
    return true;
}

std::wstring environment(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(value, length);
}

// Where Wine looks for a \\?\usb#... device path: the prefix's dosdevices
// folder, under the lower-case name, reached here through drive Z:.
std::wstring dosdevices_entry(const std::wstring& file_name) {
    // With WINEPREFIX=/tmp/p the entry is Z:/tmp/p/dosdevices/usb#vid_1209&pid_0001#... in lower
    // case.
    std::wstring prefix = environment(L"WINEPREFIX");
    if (prefix.empty()) prefix = environment(L"HOME") + L"/.wine";
    return L"Z:" + prefix + L"/dosdevices/" + file_name;
}

// Puts an entry at the device path that CreateFileW treats as wanted: an
// empty file for a probe that opens, a directory for one that refuses
// access (CreateFileW then fails with 5, as for a probe in use elsewhere).
void place_device_entry(const std::wstring& path, bool deny) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    const bool is_directory = exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (deny) {
        // An earlier run may have left the other type of entry here, and a file would make
        // CreateDirectoryW fail.
        if (exists && !is_directory) DeleteFileW(path.c_str());
        if (!is_directory) CreateDirectoryW(path.c_str(), nullptr);
        return;
    }
    if (is_directory) RemoveDirectoryW(path.c_str());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// An empty path means the output is off and yields nullptr silently; only a failed open is
// reported.
FILE* open_output(const std::string& path, const char* mode) {
    if (path.empty()) return nullptr;
    FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr) std::fprintf(stderr, "probe engine: cannot write %s\n", path.c_str());
    return file;
}

void set_up(Engine& state) {
    // Set before the work, so an engine() call made during set-up returns the state as it stands
    // instead of starting over.
    state.ready = true;
    if (!read_config(&state.config)) {
        // Drops whatever the parser stored before it failed.
        state.config = EngineConfig{};
        state.config.probes = 0;  // a broken settings file shows as no probe at all
    }
    state.log.reset(open_output(state.config.log_path, "wb"));
    state.trace.reset(open_output(state.config.trace_path, "wb"));
    for (unsigned i = 0; i < state.config.probes; ++i) {
        EngineProbe probe;
        probe.path = PATH_HEAD + widen(engine_serial(state.config, i)) + PATH_TAIL;
        probe.file_name = lower(probe.path.substr(4));  // the path without its \\?\ head
        probe.model = probe_make();
        probe.model.faults = state.config.faults;
        probe.model.identity.serial = engine_serial(state.config, i);  // DAP_Info tells the path's serial
        engine_frame_by_speed(probe.model, state.config.speed);
        if (state.config.stale_reply) probe_queue_stale_reply(probe.model);
        // Runs after the stale reply is queued, so that reply gets a request time too.
        engine_note_replies(probe);
        // deny counts from 1: 2 refuses the probe with i = 1, and 0 refuses none.
        place_device_entry(dosdevices_entry(probe.file_name), state.config.deny == i + 1);
        state.probes.push_back(std::move(probe));
    }
}

}  // namespace

Engine& engine_state() {
    static Engine state;
    return state;
}

Engine& engine() {
    Engine& state = engine_state();
    if (!state.ready) set_up(state);
    return state;
}

// Keeps one request time per queued reply, oldest in front. With three times and one reply left,
// two are popped; if a second reply is then queued, the next call appends the current tick. Only
// the counts are compared, so call it after each change to the queue.
void engine_note_replies(EngineProbe& probe) {
    const size_t queued = probe_queued_replies(probe.model);
    while (probe.request_times.size() > queued) probe.request_times.pop_front();
    while (probe.request_times.size() < queued) probe.request_times.push_back(GetTickCount64());
}

void engine_trace(Engine& state, const char* format, ...) {
    if (!state.trace) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(state.trace.get(), format, args);
    va_end(args);
    std::fputc('\n', state.trace.get());
    // Flushed per line, so the trace is complete up to the last call even if the process ends
    // abruptly.
    std::fflush(state.trace.get());
}

// The entry is not used up, so every call of that name fails; on true the caller must return its
// own failure value.
bool engine_injected_failure(Engine& state, const char* call) {
    const auto found = state.config.failures.find(call);
    if (found == state.config.failures.end()) return false;
    engine_trace(state, "%s fails with %lu", call, found->second);
    // Set after tracing, because the file output could overwrite the last error.
    SetLastError(static_cast<DWORD>(found->second));
    return true;
}

// logged_commands is the position in the talking probe's log up to which lines were handled: at 3
// with five entries, entries 3 and 4 are written. It advances even when no log file is open.
void engine_flush_log(Engine& state) {
    if (state.talking_probe < 0) return;
    const ProbeModel& model = state.probes[static_cast<size_t>(state.talking_probe)].model;
    for (; state.logged_commands < model.log.size(); ++state.logged_commands) {
        if (!state.log) continue;
        std::fprintf(state.log.get(), "%s\n", probe_log_line(model.log[state.logged_commands]).c_str());
    }
    if (state.log) std::fflush(state.log.get());
}

void engine_save_memory(Engine& state) {
    if (state.config.memory_path.empty() || state.talking_probe < 0) return;
    const std::vector<uint8_t> memory =
        probe_written_memory(state.probes[static_cast<size_t>(state.talking_probe)].model);
    // Each save truncates the file and replaces the whole image; with no written memory it ends up
    // empty.
    FileOwner file(open_output(state.config.memory_path, "wb"));
    if (file && !memory.empty()) std::fwrite(memory.data(), 1, memory.size(), file.get());
}

FARPROC engine_real_setupapi(const char* name) {
    // Loaded once, on the first call; a failed load is remembered too, and every name then gives
    // nullptr.
    static HMODULE real = LoadLibraryW(REAL_SETUPAPI);
    return real == nullptr ? nullptr : GetProcAddress(real, name);
}
