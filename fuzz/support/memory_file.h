// A file that lives in memory only (memfd), named by a path that every
// fopen takes: /proc/self/fd/N. Code under test opens it by that path as
// any image file, with no directory entry to create, remove or clean up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MemoryFile {
    int fd = -1;
    std::string path;  // "/proc/self/fd/N"
};

// Made once per process and kept open; aborts when the system has no memfd.
const MemoryFile& memory_file();

// Replaces the file's contents with bytes.
void set_memory_file(const std::vector<uint8_t>& bytes);

// The file's whole contents as they are now.
std::vector<uint8_t> memory_file_contents();
