// One complete use of the probe: discovery, link opening, one procedure,
// then release and pause, which every path passes through.
#include "transfer/device_job.h"

#include <cctype>
#include <initializer_list>
#include <cstdlib>

#include "console/console.h"
#include "transfer/messages.h"
#include "transfer/pause.h"
#include "transfer/transfer.h"

namespace {

// The user's word for the one probe to use among several (serial number,
// device path or port); unset or empty: the last one found, as always.
constexpr const char* PROBE_CHOICE_VARIABLE = "DAPLOAD_PROBE";
// Whether a download is read back and compared before its finish.
constexpr const char* VERIFY_VARIABLE = "DAPLOAD_VERIFY";

enum class VerifyChoice { off, on, unknown };

bool same_word(const char* text, const char* word) {
    for (; *text != '\0' && *word != '\0'; ++text, ++word) {
        if (std::tolower(static_cast<unsigned char>(*text)) != *word) return false;
    }
    return *text == *word;
}

// Any case; unset and empty are off.
VerifyChoice verify_choice(const char* value) {
    if (value == nullptr || *value == '\0') return VerifyChoice::off;
    for (const char* word : {"0", "no", "false", "off"}) {
        if (same_word(value, word)) return VerifyChoice::off;
    }
    for (const char* word : {"1", "yes", "true", "on"}) {
        if (same_word(value, word)) return VerifyChoice::on;
    }
    return VerifyChoice::unknown;
}

// The handles are released as this returns, before the pause.
bool use_probe(JobMode mode, const char* path) {
    // A value it does not take is refused before any probe is opened.
    const char* verify_value = std::getenv(VERIFY_VARIABLE);
    const VerifyChoice verify = verify_choice(verify_value);
    if (verify == VerifyChoice::unknown) {
        console_print(MSG_VERIFY_VALUE, verify_value);
        return false;
    }
    ProbeLink link;
    switch (find_probe(PROBE_INTERFACE_GUID, std::getenv(PROBE_CHOICE_VARIABLE), &link.device)) {
        case ProbeSearch::found:
            break;
        case ProbeSearch::none:
            console_print("%s", MSG_NO_PROBE);
            return false;
        case ProbeSearch::failed:
            return false;
    }
    UCHAR speed = 0;
    PipePair pipes{0, 0};
    if (!open_link(link.device.handle, &link.iface) || !query_speed(link.iface.handle, &speed) ||
        !query_pipes(link.iface.handle, &pipes) || !prepare_pipes(link.iface.handle, pipes)) {
        return false;
    }
    if (mode == JobMode::read_back) {
        return read_back_to_file(link.iface.handle, pipes, LOAD_ADDRESS, READBACK_SIZE, path);
    }
    return download_file(link.iface.handle, pipes, LOAD_ADDRESS, path, verify == VerifyChoice::on);
}

}  // namespace

bool run_device_job(JobMode mode, const char* path) {
    const bool done = use_probe(mode, path);
    pause_for_key();
    return done;
}
