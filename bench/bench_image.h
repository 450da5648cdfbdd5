// A scratch image of the given size with varied bytes, removed at the end.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

// Creates a uniquely named file with mkstemp, fills it in one write and unlinks it on destruction.
// Copying is deleted because two owners would unlink the same path. An empty path means no file
// was created.
struct BenchImage {
    std::string path;
    bool written = false;

    explicit BenchImage(size_t size) {
        char name[] = "/tmp/dapload_bench_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        path = name;
        std::vector<unsigned char> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
        // A short write leaves this false, though the file still exists and gets removed.
        written = write(fd, bytes.data(), size) == static_cast<ssize_t>(size);
        close(fd);
    }
    BenchImage(const BenchImage&) = delete;
    BenchImage& operator=(const BenchImage&) = delete;
    ~BenchImage() {
        if (!path.empty()) unlink(path.c_str());
    }
};
