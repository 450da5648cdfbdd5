/*
 * Builds the expected console text and probe log from the image size alone, for tests that compare
 * whole strings. progress_lines and write_log step through the same 128-byte chunks, one counting
 * the remainder down and the other the address up. probe_log instead renders what a probe model
 * recorded, in the same text, so that the two can be compared directly.
 */
#include "tests/support/transcript.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr unsigned TARGET_ADDRESS = 0x1B040000u;
constexpr size_t CHUNK_BYTES = 128;
}  // namespace

std::string path_line(const std::string& device_path) {
    return "Device path:  " + device_path + "\n";
}

std::string link_lines(const std::string& device_path, const std::string& speed_line) {
    return path_line(device_path) + speed_line + ENDPOINT_LINES;
}

std::string progress_lines(size_t image_size, size_t chunks) {
    std::string lines;
    char line[64];
    // The step subtracts at most what is left, so the unsigned remainder ends at exactly 0 instead
    // of wrapping. 300 bytes give 0,300 then 1,172 then 2,44. An empty image, or a limit of 0
    // chunks, gives no lines.
    for (size_t chunk = 0, left = image_size; left > 0 && chunk < chunks; ++chunk, left -= std::min(left, CHUNK_BYTES)) {
        std::snprintf(line, sizeof line, "%zu,%zu bytes left.\n", chunk, left);
        lines += line;
    }
    return lines;
}

std::string not_implemented_line(unsigned command) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "The probe answered that it does not implement command 0x%02x (DAP_Invalid): its firmware must"
                  " provide the vendor download commands.\n",
                  command);
    return line;
}

std::string write_log(size_t image_size) {
    std::string lines;
    char line[64];
    for (size_t offset = 0; offset < image_size; offset += CHUNK_BYTES) {
        std::snprintf(line, sizeof line, "write 0x%08x %zu\n", static_cast<unsigned>(TARGET_ADDRESS + offset),
                      std::min(CHUNK_BYTES, image_size - offset));
        lines += line;
    }
    return lines;
}

std::string download_log(size_t image_size) {
    return write_log(image_size) + "finish\n";
}

std::string probe_log(const std::vector<ProbeCommand>& log) {
    std::string lines;
    for (const ProbeCommand& command : log) {
        if (command.kind != ProbeCommandKind::other) lines += probe_log_line(command) + "\n";
    }
    return lines;
}
