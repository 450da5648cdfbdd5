/*
 * Keeps one memfd per process, refilled and read back with positioned calls that never move the
 * descriptor's own offset.
 */
#include "fuzz/support/memory_file.h"

#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const MemoryFile& memory_file() {
    static const MemoryFile file = [] {
        MemoryFile made;
        made.fd = memfd_create("dapload-fuzz-image", 0);
        if (made.fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        // Opening this path gives a separate file description, so its reader starts at offset 0.
        made.path = "/proc/self/fd/" + std::to_string(made.fd);
        return made;
    }();
    return file;
}

void set_memory_file(const std::vector<uint8_t>& bytes) {
    const int fd = memory_file().fd;
    // Without this cut, 10 bytes written after 300 would keep the old last 290.
    if (ftruncate(fd, 0) != 0) std::abort();
    if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
}

std::vector<uint8_t> memory_file_contents() {
    const int fd = memory_file().fd;
    struct stat status{};
    if (fstat(fd, &status) != 0) std::abort();
    // The size is asked for afresh, since whoever opened the path may have changed it.
    std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size));
    if (!bytes.empty() && pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    return bytes;
}
