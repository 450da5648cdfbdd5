// What a whole download of an image of a given size shows, written out
// independently of the tool: its progress lines, and the probe's log of
// write commands (dapsim's --log lines).
#pragma once

#include <cstddef>
#include <string>

std::string progress_lines(size_t image_size);
std::string write_log(size_t image_size);
