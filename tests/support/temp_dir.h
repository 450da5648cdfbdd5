// A private temporary directory per test, removed afterwards, and small
// file helpers for tests that read and write real files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TempDir {
    std::filesystem::path path;

    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path / name).string(); }
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text_file(const std::string& path, const std::string& text);
std::vector<uint8_t> read_file(const std::string& path);
std::string read_text_file(const std::string& path);
bool file_exists(const std::string& path);
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);
