// Captures what the code under test prints on standard output, without a
// pipe that could fill up: standard output is pointed at an in-memory file
// once, and each capture reads back what was printed since it began.
#pragma once

#include <string>

void console_capture_begin();
std::string console_capture_end();
