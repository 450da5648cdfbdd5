/*
 * Redirects descriptor 1 to one in-memory file for the whole process; begin empties that file and
 * end copies out what has gathered since.
 */
#include "fuzz/support/console_capture.h"

#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The in-memory file behind standard output (made on first use).
int capture_fd() {
    static const int fd = [] {
        // Text buffered earlier still goes to the old output, not into the first capture.
        std::fflush(stdout);
        const int memory = memfd_create("dapload-fuzz-stdout", 0);
        if (memory < 0 || dup2(memory, STDOUT_FILENO) < 0) {
            std::perror("console capture");
            std::abort();
        }
        return memory;
    }();
    return fd;
}

}  // namespace

void console_capture_begin() {
    const int fd = capture_fd();
    std::fflush(stdout);
    // dup2 made both descriptors share one offset, so this seek rewinds standard output too;
    // without it, new text would follow a run of zero bytes.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
}

std::string console_capture_end() {
    const int fd = capture_fd();
    std::fflush(stdout);
    // The shared offset equals the bytes printed, and pread leaves it in place.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    std::string text(static_cast<size_t>(end), '\0');
    if (end > 0 && pread(fd, text.data(), text.size(), 0) != end) std::abort();
    return text;
}
