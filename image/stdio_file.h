// An open stdio file: the one owner that closes it, and the one way the
// tool measures it (seek to the end, read the position, rewind).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileOwner = std::unique_ptr<std::FILE, FileCloser>;

enum class FileSize {
    measured,      // *size holds the size and the file is back at its start
    unmeasurable,  // a seek or the position query failed
    too_large,     // 2 GiB or more: sizes are signed 32-bit counts
};

FileSize measure_file(std::FILE* file, int32_t* size);
