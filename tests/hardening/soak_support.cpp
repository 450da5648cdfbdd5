/*
 * Counts this process's open descriptors and heap bytes and points its standard input at
 * /dev/null, so that a caller can compare a late sample with an early one.
 */
#include "tests/hardening/soak_support.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

size_t open_descriptors() {
    size_t count = 0;
    std::error_code error;
    // The iterator's own descriptor on this directory is listed too, which adds the same one to
    // each count.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

size_t steady_open_descriptors() {
    size_t fewest = open_descriptors();
    for (int sample = 1; sample < 10; ++sample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fewest = std::min(fewest, open_descriptors());
    }
    return fewest;
}

size_t heap_in_use() {
    return mallinfo2().uordblks;
}

void quiet_standard_input() {
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input >= 0) {
        dup2(null_input, STDIN_FILENO);
        close(null_input);
    }
}
