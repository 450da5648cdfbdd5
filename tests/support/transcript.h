// What a download shows, written out independently of the tool: the lines
// printed once the probe's link is open, the progress lines, and the
// probe's log of vendor commands (dapsim's --log lines; the same text for
// the fake platform's probe models).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/probe_model.h"

inline const std::string HIGH_SPEED_LINE = "Device speed: 3 (High speed).\n";
// A probe's two bulk endpoints, OUT 0x01 at index 0 and IN 0x81 at index 1.
inline const std::string ENDPOINT_LINES =
    "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n"
    "Endpoint index: 1 Pipe type: 2, Bulk Pipe ID: 129.\n";

std::string path_line(const std::string& device_path);
// Path, speed and endpoint lines of the one probe opened.
std::string link_lines(const std::string& device_path, const std::string& speed_line = HIGH_SPEED_LINE);

// "0,300 bytes left.\n" ... for the first chunks (all by default) of an image.
std::string progress_lines(size_t image_size, size_t chunks = SIZE_MAX);

// The line after a stop's own line when the probe answered DAP_Invalid to
// this command byte (0x95 write, 0x94 read, 0x96 finish).
std::string not_implemented_line(unsigned command);

// "write 0x1b040000 128\n" ... for every chunk of an image; download_log
// adds the finish.
std::string write_log(size_t image_size);
std::string download_log(size_t image_size);

// A probe model's log in the same text, one line per vendor command (the
// standard commands left out, as dapsim leaves them out).
std::string probe_log(const std::vector<ProbeCommand>& log);
