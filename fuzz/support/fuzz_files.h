// Whole-file reads and writes for the fuzz targets' scratch files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be opened (*exists then false).
std::vector<uint8_t> read_all(const std::string& path, bool* exists = nullptr);

// Writes the bytes, aborting when it cannot: the target's own set-up failed.
void write_all(const char* path, const std::vector<uint8_t>& bytes);
