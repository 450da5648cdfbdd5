// A full disk for code under test in this process: while a FileSizeLimit
// lives, files stop growing at the given size and writes past it fail with
// EFBIG (SIGXFSZ is ignored, so the process is not killed). The captured
// console is a file too, so a limit stays above the messages expected.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include <sys/resource.h>

#include "tests/support/console.h"

struct FileSizeLimit {
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();  // puts the earlier limit and SIGXFSZ handling back
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool in_force = false;
    rlimit saved{};
    void (*saved_handler)(int) = SIG_DFL;
};

// What fn prints while files are limited to bytes.
template <typename Fn>
std::string console_with_file_size_limit(uint64_t bytes, Fn fn) {
    const FileSizeLimit limit(bytes);
    if (!limit.in_force) return "the file-size limit could not be set";
    return console_of(fn);
}
