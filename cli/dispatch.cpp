#include "cli/cli.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cli/messages.h"
#include "cli/pack_command.h"
#include "console/console.h"
#include "image/image.h"
#include "transfer/device_job.h"

namespace {

// The element size as strtol reads it with base 0 (0x.. hex, 0.. octal,
// else decimal; parsing stops at the first character that does not fit),
// clamped to the signed 32-bit range as on the platform where long is 32 bits.
int parse_element_size(const char* text) {
    const long value = std::strtol(text, nullptr, 0);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

bool run_default_download(const char* program_path) {
    char path[DEFAULT_PATH_SIZE];
    if (!build_default_image_path(program_path, path, sizeof path)) {
        console_print(MSG_DEFAULT_PATH_TOO_LONG, DEFAULT_IMAGE_NAME);
        return false;
    }
    return run_device_job(JobMode::download, path);
}

// An unknown keyword does nothing, silently, and so has nothing to fail.
bool run_five_word_form(char** argv) {
    if (std::strcmp(argv[1], "c") == 0) {
        return pack_command(argv[2], argv[3], argv[4]);
    }
    if (std::strcmp(argv[1], "b2c") == 0) {
        return bin_to_c(argv[2], argv[3], parse_element_size(argv[4]));
    }
    return true;
}

}  // namespace

bool dispatch(int argc, char** argv) {
    if (argc == 5) return run_five_word_form(argv);
    if (argc == 2) return run_device_job(JobMode::download, argv[1]);
    if (argc == 1) return run_default_download(argv[0]);
    return true;  // any other word count does nothing
}
