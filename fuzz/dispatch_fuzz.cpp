// The command-line dispatcher with any argument vector, over the fake
// platform (so the download forms run the real device job against an
// emulated probe, and no USB is touched).
//
// The input picks the word count (0 to 7) and each word: keywords, the
// names of the files prepared in the scratch directory, or raw fuzz text;
// the program's own path is raw text, a deep relative path of chosen
// length (around the 260-byte path buffer), or paths with spaces and
// non-ASCII bytes. Words other than the program's path have '/' replaced,
// so that every file the dispatcher touches lies in the scratch directory.
//
// Properties: the dispatcher reports success for a command line that does
// nothing, for a finished download and for a written "b2c" text, and
// failure for a refused default path and a missing image; only one word count and keyword
// reaches each action, and every other command line does nothing at all
// (no platform call, no message, no file); the default image path is the
// program's directory plus "defaultl.bin", or refused with a message when
// it does not fit, never cut; a download of an existing image ends with the
// image in target memory and the finish, a missing one sends nothing; "b2c"
// converts with the element size read as strtol does (checked by a parser
// of its own) and writes the reference text; the prepared files never change.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "fuzz/support/console_capture.h"
#include "fuzz/support/fake_run.h"
#include "fuzz/support/fuzz_bytes.h"
#include "fuzz/support/fuzz_files.h"
#include "tests/support/reference_c_array.h"
#include "fuzz/support/scratch_dir.h"
#include "sim/fake_platform/fake_platform.h"

namespace {

const std::vector<uint8_t> IN_BIN = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const std::vector<uint8_t> DEFAULT_BIN = [] {
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 5);
    return bytes;
}();

[[noreturn]] void fail(const char* what, const std::vector<std::string>& words, const std::string& console) {
    std::fprintf(stderr, "dispatch: %s\nwords:", what);
    for (const std::string& word : words) std::fprintf(stderr, " [%s]", word.c_str());
    std::fprintf(stderr, "\nconsole:\n%s\n", console.c_str());
    std::abort();
}

std::string raw_text(FuzzBytes& in, size_t longest) {
    std::string text;
    const size_t length = take_u8(in) % (longest + 1);
    for (size_t i = 0; i < length && in.size > 0; ++i) {
        const char c = static_cast<char>(take_u8(in));
        if (c == '\0') break;
        text += c;
    }
    return text;
}

std::string program_path(FuzzBytes& in) {
    const uint8_t choice = take_u8(in);
    switch (choice % 6) {
        case 0: return raw_text(in, 300);
        case 1: return "dapload";
        case 2: return enter_scratch_dir() + "/dapload";
        case 3: {
            // A deep path whose directory part is 230 to 290 bytes long.
            std::string path = "./";
            const size_t directory = 230 + take_u8(in) % 61;
            while (path.size() < directory) path += path.size() + 2 <= directory ? "d/" : "/";
            return path + raw_text(in, 20);
        }
        case 4: return "./sub dir/\xc3\xbc\xe2\x82\xac/dapload";
        default: return "." + std::string(take_u8(in) % 4, '/') + "dapload" + std::string(choice >> 7, '/');
    }
}

std::string plain_word(FuzzBytes& in) {
    static const char* const WORDS[] = {"b2c", "c", "B2C", "in.bin", "missing.bin", "defaultl.bin", "4", "1",
                                        "0x4", "08", "-4", "x", " 4", "0x", "2147483648", "-99999999999", "0xFFFFFFFF"};
    const uint8_t choice = take_u8(in);
    std::string word = choice < 0x80 ? WORDS[choice % (sizeof WORDS / sizeof WORDS[0])] : raw_text(in, 40);
    for (char& c : word) {
        if (c == '/') c = '_';
    }
    return word;
}

// strtol with base 0, written out: white space, sign, 0x / 0 / decimal,
// stop at the first character that does not fit, clamp to 32 bits.
int element_size_of(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '0') {
        base = 8;
        if (i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            base = 16;
            i += 2;
        }
    }
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
        if (digit >= base) break;
        value = value * base + digit;
        if (value > (1LL << 40)) value = 1LL << 40;  // far beyond 32 bits: stays clamped
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The program's directory as the shell helper finds it: everything up to
// the last '/' that is not the final character.
std::string directory_of(const std::string& path) {
    size_t cut = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && i + 1 < path.size()) cut = i + 1;
    }
    return path.substr(0, cut);
}

std::set<std::string> files_here() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) names.insert(entry.path().filename().string());
    return names;
}

bool is_regular(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool is_missing(const std::string& path) {
    std::error_code error;
    return !std::filesystem::exists(std::filesystem::symlink_status(path, error)) && error.value() == ENOENT;
}

size_t platform_calls() {
    size_t total = 0;
    for (const char* name : {"SetupDiGetClassDevsW", "CreateFileW", "WinUsb_Initialize", "WinUsb_WritePipe"}) {
        total += fake_call_count(name);
    }
    return total;
}

// One download of path by the device job: an existing image arrives whole
// and is finished; a missing one sends nothing.
void check_download(const std::string& path, bool worked, const std::vector<std::string>& words,
                    const std::string& console) {
    if (fake_call_count("SetupDiGetClassDevsW") != 1) fail("a download form ran no device job", words, console);
    const ProbeModel& model = fake_probe(0);
    if (is_regular(path)) {
        const std::vector<uint8_t> image = read_all(path);
        if (model.log.empty() || model.log.back().kind != ProbeCommandKind::finish ||
            probe_written_memory(model) != image) {
            fail("the image did not arrive whole and finished", words, console);
        }
        if (!worked) fail("a finished download was reported as failed", words, console);
    } else if (is_missing(path)) {
        if (!model.log.empty() || console.find("File open error.\n") == std::string::npos) {
            fail("a missing image was not refused", words, console);
        }
        if (worked) fail("a missing image was reported as downloaded", words, console);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    enter_scratch_dir_keeping_arguments(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_scratch_dir();
    clear_scratch_dir();
    write_all("in.bin", IN_BIN);
    write_all("defaultl.bin", DEFAULT_BIN);
    const std::set<std::string> before = files_here();

    FuzzBytes in{data, size};
    const int argc = take_u8(in) % 8;
    std::vector<std::string> words;
    if (argc > 0) words.push_back(program_path(in));
    for (int i = 1; i < argc; ++i) words.push_back(plain_word(in));
    // The output of a five-word form gets a name of its own, so it never
    // overwrites the prepared files.
    if (argc == 5) words[3] = "out_" + words[3];
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const FakeRun run;
    fake_set_recording(false);
    FakeProbeConfig probe;
    probe.memory_size = 64 * 1024;  // the prepared images are small
    fake_add_probe(probe);
    console_capture_begin();
    const bool worked = dispatch(argc, argv.data());
    const std::string console = console_capture_end();

    if (read_all("in.bin") != IN_BIN || read_all("defaultl.bin") != DEFAULT_BIN) {
        fail("a prepared file changed", words, console);
    }
    if (fake_open_devices() != 0 || fake_open_interfaces() != 0 || fake_open_device_sets() != 0) {
        fail("the probe was not released", words, console);
    }
    std::set<std::string> created = files_here();
    for (const std::string& name : before) created.erase(name);

    const bool five_words = argc == 5;
    const bool convert = five_words && words[1] == "b2c";
    const bool pack = five_words && words[1] == "c";
    if (argc == 2) {
        check_download(words[1], worked, words, console);
    } else if (argc == 1) {
        const std::string expected = directory_of(words[0]) + DEFAULT_IMAGE_NAME;
        if (expected.size() + 1 > DEFAULT_PATH_SIZE) {
            if (platform_calls() != 0 || console.empty() || worked) {
                fail("a default path too long was not refused", words, console);
            }
        } else {
            check_download(expected, worked, words, console);
        }
    } else if (convert || pack) {
        if (platform_calls() != 0) fail("a five-word form touched the platform", words, console);
        if (created.size() > 1 || (created.size() == 1 && *created.begin() != words[3])) {
            fail("a five-word form created a file other than its output", words, console);
        }
        if (convert && words[2] == "in.bin" && is_regular(words[3])) {
            const std::vector<uint8_t> text = read_all(words[3]);
            const std::string expected = reference_c_array(IN_BIN.data(), IN_BIN.size(), element_size_of(words[4]));
            if (std::string(text.begin(), text.end()) != expected) fail("b2c wrote the wrong text", words, console);
            if (!worked) fail("a written b2c text was reported as failed", words, console);
        }
    } else {
        if (platform_calls() != 0 || !console.empty() || !created.empty()) {
            fail("a command line with no action did something", words, console);
        }
        if (!worked) fail("a command line with no action was reported as failed", words, console);
    }
    if (argc != 2 && argc != 1 && !convert && !pack && !created.empty()) {
        fail("a file appeared", words, console);
    }
    return 0;
}
