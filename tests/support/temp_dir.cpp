/*
 * Makes and removes a randomly named directory, and moves whole files between disk and memory. The
 * file helpers open in binary mode, so bytes and line ends pass unchanged on every platform.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

TempDir::TempDir() {
    // create_directory reports whether it made the directory, so a name
    // already taken (by a parallel test) is simply passed over; this works
    // alike on POSIX and Windows.
    std::random_device seed;
    std::mt19937_64 generator(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("dapload-test-" + std::to_string(generator()));
        // The error_code overload does not throw, so a failed attempt leads on to the next name;
        // only after 100 of them does the constructor throw.
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            // Replaces whatever the umask left, so that the owner alone has access.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

// Owner rights are added back before the removal, because a directory the test made read-only
// could not be emptied. Errors are swallowed: a destructor that throws would end the program.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened reads as empty, the same as one of zero bytes.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool file_exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes on every run and platform,
// and a shorter result is a prefix of a longer one.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(generator());
    return bytes;
}
