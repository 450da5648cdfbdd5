// Times the C-array converter against `xxd -i` (what users reach for
// instead) and against a write-only floor (the same number of output bytes
// written in buffers of the same size), side by side in one run, and shows
// the converter's peak memory per input size.
//
// Usage: bin_to_c_bench [DIR]   (DIR defaults to the system temp directory)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image/image.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t FLOOR_BUFFER_SIZE = 65536 * 5 + (65536 / 8 + 1) * 15;  // the converter's text buffer

void make_input(const std::string& path, size_t size) {
    std::mt19937 generator(42);
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(generator());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

double time_converter(const std::string& in, const std::string& out) {
    const auto start = Clock::now();
    bin_to_c(in.c_str(), out.c_str(), 1);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the converter once in a child so the peak memory measured is its own.
long converter_peak_kib(const std::string& in, const std::string& out) {
    const pid_t child = fork();
    if (child == 0) {
        bin_to_c(in.c_str(), out.c_str(), 1);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return usage.ru_maxrss;
}

double time_xxd(const std::string& in, const std::string& out) {
    const std::string command = "xxd -i '" + in + "' > '" + out + "'";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_write_floor(const std::string& out, size_t bytes) {
    std::vector<char> buffer(FLOOR_BUFFER_SIZE, 'x');
    const auto start = Clock::now();
    std::FILE* f = std::fopen(out.c_str(), "w");
    for (size_t left = bytes; left > 0;) {
        const size_t n = left < buffer.size() ? left : buffer.size();
        std::fwrite(buffer.data(), 1, n, f);
        left -= n;
    }
    std::fclose(f);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "dapload-bench";
    std::filesystem::create_directories(dir);
    const bool have_xxd = std::system("command -v xxd >/dev/null 2>&1") == 0;

    std::printf("%-8s %10s %10s %10s %12s %12s %10s\n", "input", "dapload", "xxd -i", "floor", "xxd/dapload",
                "dapload/floor", "peak KiB");
    const size_t sizes[] = {128u << 10, 8u << 20, 64u << 20};
    const char* names[] = {"128 KiB", "8 MiB", "64 MiB"};
    for (int i = 0; i < 3; ++i) {
        const std::string in = (dir / "in.bin").string();
        const std::string out = (dir / "out.c").string();
        make_input(in, sizes[i]);
        const int rounds = sizes[i] < (1u << 20) ? 20 : 3;
        double best_tool = 1e9, best_xxd = 1e9, best_floor = 1e9;
        const long peak = converter_peak_kib(in, out);
        for (int r = 0; r < rounds; ++r) {
            // Interleaved, best of several: the machines are shared and noisy.
            best_tool = std::min(best_tool, time_converter(in, out));
            const size_t text_bytes = std::filesystem::file_size(out);
            best_floor = std::min(best_floor, time_write_floor((dir / "floor.c").string(), text_bytes));
            if (have_xxd) best_xxd = std::min(best_xxd, time_xxd(in, (dir / "xxd.c").string()));
        }
        std::printf("%-8s %9.4fs %9.4fs %9.4fs %11.1fx %12.2fx %10ld\n", names[i], best_tool,
                    have_xxd ? best_xxd : 0.0, best_floor, have_xxd ? best_xxd / best_tool : 0.0,
                    best_tool / best_floor, peak);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
