// Times the C-array converter against `xxd -i` (what users reach for
// instead) and against a write-only floor (the same number of output bytes
// written in buffers of the same size), side by side in one run, and shows
// the converter's peak memory per input size.
//
// Usage: bin_to_c_bench [DIR]   (DIR defaults to the system temp directory)
#include <algorithm>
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

#include "image/c_array_text.h"
#include "image/image.h"

namespace {

using Clock = std::chrono::steady_clock;

// The converter's text buffer for the byte form.
const size_t FLOOR_BUFFER_SIZE = c_array_text_capacity(C_ARRAY_INPUT_BLOCK_SIZE, 1);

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "dapload-bench";
    std::filesystem::create_directories(dir);
    const bool have_xxd = std::system("command -v xxd >/dev/null 2>&1") == 0;

    std::printf("%-8s %10s %10s %10s %12s %14s %10s\n", "input", "dapload", "xxd -i", "floor", "xxd/dapload",
                "dapload/floor", "peak KiB");
    const size_t sizes[] = {128u << 10, 8u << 20, 64u << 20};
    const char* names[] = {"128 KiB", "8 MiB", "64 MiB"};
    for (int i = 0; i < 3; ++i) {
        const std::string in = (dir / "in.bin").string();
        const std::string out = (dir / "out.c").string();
        make_input(in, sizes[i]);
        const long peak = converter_peak_kib(in, out);
        const int rounds = sizes[i] < (1u << 20) ? 31 : sizes[i] < (32u << 20) ? 9 : 5;
        // The three run in turn within each round and each ratio is the
        // median of the rounds' own ratios: the machines are shared and noisy,
        // and a busy second hurts all three of a round alike.
        std::vector<double> tool, xxd, floor, xxd_ratio, floor_ratio;
        for (int r = 0; r < rounds; ++r) {
            tool.push_back(time_converter(in, out));
            const size_t text_bytes = std::filesystem::file_size(out);
            floor.push_back(time_write_floor((dir / "floor.c").string(), text_bytes));
            floor_ratio.push_back(tool.back() / floor.back());
            if (have_xxd) {
                xxd.push_back(time_xxd(in, (dir / "xxd.c").string()));
                xxd_ratio.push_back(xxd.back() / tool.back());
            }
        }
        std::printf("%-8s %9.4fs %9.4fs %9.4fs %11.1fx %13.2fx %10ld\n", names[i], median(tool),
                    have_xxd ? median(xxd) : 0.0, median(floor), have_xxd ? median(xxd_ratio) : 0.0,
                    median(floor_ratio), peak);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
