// Measures an open file the way the tool always has (seek to the end, read
// the position, rewind), as a signed 32-bit count.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr int64_t MAX_MEASURED_FILE_SIZE = 0x7FFFFFFF;

// Returns the size, or -1 when it cannot be measured or is 2 GiB or more.
int64_t measure_file_size(std::FILE* file);
