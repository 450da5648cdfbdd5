/*
 * Moves whole files to and from byte vectors in binary mode.
 */
#include "fuzz/support/fuzz_files.h"

#include <cstdio>
#include <cstdlib>

std::vector<uint8_t> read_all(const std::string& path, bool* exists) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // An empty file and one that did not open both return no bytes; only this flag tells them
    // apart.
    if (exists != nullptr) *exists = file != nullptr;
    if (file == nullptr) return bytes;
    uint8_t block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    return bytes;
}

void write_all(const char* path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "wb");
    // An empty vector passes, as 0 bytes written equals 0 asked, and leaves an empty file.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
}
