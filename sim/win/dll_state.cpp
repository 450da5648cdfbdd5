#include "sim/win/dll_state.h"

#include "sim/result_files.h"
#include "sim/win32/exports.h"

#include <setupapi.h>

#include <cstdarg>
#include <cwctype>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* CONFIG_VARIABLE = "DAPLOAD_WINSIM";
constexpr const wchar_t* PATH_HEAD = L"\\\\?\\usb#vid_1209&pid_0001";
constexpr const wchar_t* PATH_TAIL = L"#{cdb3b5ad-293b-4663-aa36-1aae46463776}";
constexpr const wchar_t* PARENT_HEAD = L"USB\\VID_1209&PID_0001\\";
constexpr const char* NO_SERIAL = "-";

std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Whether an earlier probe has this serial number.
bool serial_taken(const EngineConfig& config, unsigned i) {
    for (unsigned earlier = 0; earlier < i; ++earlier) {
        if (engine_serial(config, earlier) == engine_serial(config, i)) return true;
    }
    return false;
}

// Probe i's device path, and for a composite probe its parent's id: as
// Windows names them, a serial where the device has one, else an id the
// system generates (which holds '&'). Windows gives a device whose serial
// another one already has such an id too, so that instance ids stay unique.
ProbeSetup probe_setup(const EngineConfig& config, unsigned i) {
    const std::string serial = engine_serial(config, i);
    const std::wstring number = std::to_wstring(i + 1);
    const bool generated = serial == NO_SERIAL || serial_taken(config, i);
    const std::wstring device_id = generated ? L"5&dapsim&0&" + number : widen(serial);
    ProbeSetup setup;
    if (config.composite) {
        setup.path = PATH_HEAD + std::wstring(L"&mi_01#7&dapsim&0&000") + number + PATH_TAIL;
        setup.parent_id = PARENT_HEAD + device_id;
    } else {
        setup.path = PATH_HEAD + (L"#" + device_id) + PATH_TAIL;
    }
    setup.speed = config.speed;
    return setup;
}
constexpr const wchar_t* REAL_SETUPAPI = L"wine_setupapi.dll";

// The record sizes Windows checks on each architecture, as the program must
// set them. The detail record's cbSize is the size of the record and
// nothing else: 6 on x86, 8 on x64. (Wine's own 64-bit SetupAPI also takes
// 6 and 7; Windows refuses them.)
#ifdef _WIN64
constexpr DWORD DETAIL_CB_SIZE = 8;
static_assert(sizeof(SP_DEVINFO_DATA) == 32 && sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
#else
constexpr DWORD DETAIL_CB_SIZE = 6;
static_assert(sizeof(SP_DEVINFO_DATA) == 28 && sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
#endif
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == DETAIL_CB_SIZE);

bool read_config(EngineConfig* config) {
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(CONFIG_VARIABLE, path, sizeof path);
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
std::wstring dosdevices_entry(const std::wstring& path) {
    std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    std::wstring prefix = environment(L"WINEPREFIX");
    if (prefix.empty()) prefix = environment(L"HOME") + L"/.wine";
    return L"Z:" + prefix + L"/dosdevices/" + name;
}

// Puts an entry at the device path that CreateFileW treats as wanted: an
// empty file for a probe that opens, a directory for one that refuses
// access (CreateFileW then fails with 5, as for a probe in use elsewhere).
void place_device_entry(const std::wstring& path, bool deny) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    const bool is_directory = exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (deny) {
        if (exists && !is_directory) DeleteFileW(path.c_str());
        if (!is_directory) CreateDirectoryW(path.c_str(), nullptr);
        return;
    }
    if (is_directory) RemoveDirectoryW(path.c_str());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

FILE* open_output(const std::string& path, const char* mode) {
    if (path.empty()) return nullptr;
    FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr) std::fprintf(stderr, "probe engine: cannot write %s\n", path.c_str());
    return file;
}

void set_up(DllState& state) {
    state.ready = true;
    if (!read_config(&state.config)) {
        state.config = EngineConfig{};
        state.config.probes = 0;  // a broken settings file shows as no probe at all
    }
    state.engine.calls.failures = state.config.failures;
    state.trace.reset(open_output(state.config.trace_path, "wb"));
    dll_write_log(state);
    for (unsigned i = 0; i < state.config.probes; ++i) {
        const std::string serial = engine_serial(state.config, i);
        ProbeSetup setup = probe_setup(state.config, i);
        place_device_entry(dosdevices_entry(setup.path), state.config.deny == i + 1);
        ProbeModel model = probe_make();
        probe_play_faults(model, state.config.faults);
        model.identity.serial = serial == NO_SERIAL ? "" : serial;  // DAP_Info tells the device's serial
        engine_add_probe(state.engine, std::move(setup), std::move(model));
    }
}

}  // namespace

DllState& dll_state_as_is() {
    static DllState state;
    return state;
}

DllState& dll_state() {
    DllState& state = dll_state_as_is();
    if (!state.ready) set_up(state);
    state.engine.now_ms = GetTickCount64();
    return state;
}

void dll_trace(DllState& state, const char* format, ...) {
    if (!state.trace) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(state.trace.get(), format, args);
    va_end(args);
    std::fputc('\n', state.trace.get());
    std::fflush(state.trace.get());
}

void dll_write_log(DllState& state) {
    std::string error;
    if (!write_command_log(state.config.log_path, used_probe(engine_models(state.engine)), &error)) {
        std::fprintf(stderr, "probe engine: %s\n", error.c_str());
    }
}

void dll_write_memory(DllState& state) {
    std::string error;
    if (!write_memory(state.config.memory_path, used_probe(engine_models(state.engine)), &error)) {
        std::fprintf(stderr, "probe engine: %s\n", error.c_str());
    }
}

// The real Wine setupapi.dll, renamed beside the test DLLs; calls for other
// interface classes and foreign device sets go there.
FARPROC adapter_real_setupapi(const char* name) {
    static HMODULE real = LoadLibraryW(REAL_SETUPAPI);
    return real == nullptr ? nullptr : GetProcAddress(real, name);
}
