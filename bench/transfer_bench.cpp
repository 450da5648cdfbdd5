// The host's own CPU cost per vendor exchange of a download.
//
// Three loops run the same exchanges side by side:
//   tool:  download_file (file read, packets, progress lines, pipes) through
//          the fake platform into the probe model;
//   pipes: the same requests handed straight to the fake WinUsb pipe calls;
//   model: the same requests handed straight to the probe model.
// tool - pipes is the tool's own cost (the fake platform and the model
// stand in for the USB stack and the probe, which a real run pays
// elsewhere); pipes - model is the fake platform's; model is the model's.
// The progress lines go to a file. A real high-speed probe needs at least
// two bus transactions per exchange, 250 us, so the host's share should be
// at most 1% of that: 2.5 us.
//
// Every line the tool prints is flushed as it is printed (console/), one
// write to the file per progress line. Two more loops print the progress
// lines alone, once left in the stream's buffer (as the tool printed them
// before) and once flushed (as now); their difference is the flush's cost
// per exchange, and the tool's cost less it is what the tool cost before.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "sim/fake_platform/fake_platform.h"
#include "transfer/messages.h"
#include "transfer/transfer.h"

namespace {

constexpr double BUS_FLOOR_US = 250.0;
constexpr double TARGET_US = 2.5;
constexpr size_t REQUEST_HEADER = 8;
constexpr size_t REPLY_LENGTH = 3;

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

size_t exchanges_for(size_t size) {
    return (size + CHUNK_SIZE - 1) / CHUNK_SIZE + 1;  // the writes and the finish
}

// Written and compared in small pieces, so that no buffer of the image's
// size raises the process's peak memory.
constexpr size_t PIECE = 64 * 1024;

void write_image(const std::string& path, size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<char> piece(PIECE);
    for (size_t done = 0; done < size; done += PIECE) {
        const size_t n = std::min(PIECE, size - done);
        for (size_t i = 0; i < n; ++i) piece[i] = static_cast<char>(generator());
        out.write(piece.data(), static_cast<std::streamsize>(n));
    }
}

bool image_arrived(const std::string& path, size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(PIECE);
    const ProbeModel& probe = fake_probe(0);
    for (size_t done = 0; done < size; done += PIECE) {
        const size_t n = std::min(PIECE, size - done);
        in.read(piece.data(), static_cast<std::streamsize>(n));
        if (std::memcmp(piece.data(), probe.memory.data() + done, n) != 0) return false;
    }
    return probe.log.size() == exchanges_for(size);
}

// Standard output goes to the progress file while a download runs.
struct StdoutToFile {
    int saved = -1;
    explicit StdoutToFile(const std::string& path) {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
};

// The write requests of a download of size bytes, one after another, then
// the finish; each handed to send(request, length) with a reply of 3 read.
template <typename Send>
void send_requests(size_t size, Send send) {
    unsigned char request[REQUEST_HEADER + CHUNK_SIZE] = {0x7F, 0x01, 0x95};
    uint32_t address = LOAD_ADDRESS;
    for (size_t left = size; left != 0;) {
        const size_t chunk = std::min<size_t>(left, CHUNK_SIZE);
        std::memcpy(request + 3, &address, 4);
        request[7] = static_cast<unsigned char>(chunk);
        send(request, REQUEST_HEADER + chunk);
        left -= chunk;
        address += static_cast<uint32_t>(chunk);
    }
    const unsigned char finish[] = {0x7F, 0x01, 0x96};
    send(finish, sizeof finish);
}

struct Link {
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    PipePair pipes{0x81, 0x01};
};

Link open_fake_link() {
    fake_reset();
    FakeProbeConfig config;
    fake_add_probe(config);
    fake_set_recording(false);
    Link link{};
    link.pipes = {0x81, 0x01};
    link.device = CreateFileW(config.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    WinUsb_Initialize(link.device, &link.iface);
    // Room for the log of the largest run, touched now so it is not counted
    // against the download's memory.
    fake_probe(0).log.resize(exchanges_for(PROBE_MEMORY_DEFAULT_SIZE) * 2);
    fake_probe(0).log.clear();
    return link;
}

double time_tool(const Link& link, const std::string& image, const std::string& progress) {
    fake_probe(0).log.clear();
    StdoutToFile redirect(progress);
    const double start = cpu_seconds();
    download_file(link.iface, link.pipes, LOAD_ADDRESS, image.c_str());
    std::fflush(stdout);
    return cpu_seconds() - start;
}

double time_pipes(const Link& link, size_t size) {
    fake_probe(0).log.clear();
    unsigned char reply[260];
    const double start = cpu_seconds();
    send_requests(size, [&](const unsigned char* request, size_t length) {
        ULONG sent = 0;
        ULONG received = 0;
        WinUsb_WritePipe(link.iface, link.pipes.out, const_cast<PUCHAR>(request), static_cast<ULONG>(length), &sent,
                         nullptr);
        WinUsb_ReadPipe(link.iface, link.pipes.in, reply, REPLY_LENGTH, &received, nullptr);
    });
    return cpu_seconds() - start;
}

double time_model(size_t size) {
    ProbeModel& probe = fake_probe(0);
    probe.log.clear();
    unsigned char reply[260];
    const double start = cpu_seconds();
    send_requests(size, [&](const unsigned char* request, size_t length) {
        size_t received = 0;
        probe_receive(probe, request, length);
        probe_reply(probe, reply, REPLY_LENGTH, &received);
    });
    return cpu_seconds() - start;
}

// One progress line per exchange into the progress file, buffered or flushed.
double time_progress(const std::string& progress, size_t exchanges, bool flushed) {
    StdoutToFile redirect(progress);
    const int n = static_cast<int>(exchanges);
    const double start = cpu_seconds();
    for (int i = 0; i < n; ++i) {
        if (flushed) {
            console_print(MSG_PROGRESS, i, n - i);
        } else {
            std::printf(MSG_PROGRESS, i, n - i);
        }
    }
    std::fflush(stdout);
    return cpu_seconds() - start;
}

struct Costs {
    double tool = 1e9;
    double pipes = 1e9;
    double model = 1e9;
    double buffered = 1e9;
    double flushed = 1e9;
};

// Best of several rounds, the three loops interleaved so that they see the
// same machine.
Costs measure(const Link& link, size_t size, const std::string& image, const std::string& progress, int rounds) {
    Costs best;
    for (int round = 0; round < rounds; ++round) {
        best.tool = std::min(best.tool, time_tool(link, image, progress));
        best.pipes = std::min(best.pipes, time_pipes(link, size));
        best.model = std::min(best.model, time_model(size));
        best.buffered = std::min(best.buffered, time_progress(progress, exchanges_for(size), false));
        best.flushed = std::min(best.flushed, time_progress(progress, exchanges_for(size), true));
    }
    return best;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/dapload-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::string progress = (dir / "progress.txt").string();
    const Link link = open_fake_link();

    struct Run {
        const char* name;
        size_t size;
        int rounds;
    };
    const Run runs[] = {{"1 MiB", 1u << 20, 7}, {"16 MiB", 16u << 20, 3}};

    std::printf("Download through the fake platform, CPU time per exchange (best of the rounds)\n");
    std::printf("%-8s %10s %10s %10s %10s %10s %10s %12s %10s\n", "image", "exchanges", "before us", "flush us",
                "tool us", "fake us", "model us", "tool/floor", "target");
    bool all_met = true;
    long rss_growth[2] = {0, 0};
    for (size_t r = 0; r < 2; ++r) {
        const Run& run = runs[r];
        const std::string image = (dir / ("image" + std::to_string(r) + ".bin")).string();
        write_image(image, run.size, static_cast<unsigned>(r + 1));

        // The first download alone shows what the procedure holds in memory.
        const long rss_before = peak_rss_kib();
        time_tool(link, image, progress);
        rss_growth[r] = peak_rss_kib() - rss_before;
        if (!image_arrived(image, run.size)) {
            std::printf("%s: target memory differs from the image\n", run.name);
            return 1;
        }

        const Costs costs = measure(link, run.size, image, progress, run.rounds);
        const double n = static_cast<double>(exchanges_for(run.size));
        const double tool_us = (costs.tool - costs.pipes) / n * 1e6;
        const double fake_us = (costs.pipes - costs.model) / n * 1e6;
        const double model_us = costs.model / n * 1e6;
        const double flush_us = (costs.flushed - costs.buffered) / n * 1e6;
        const bool met = tool_us <= TARGET_US;
        all_met = all_met && met;
        std::printf("%-8s %10.0f %10.3f %10.3f %10.3f %10.3f %10.3f %11.3f%% %10s\n", run.name, n,
                    tool_us - flush_us, flush_us, tool_us, fake_us, model_us, tool_us / BUS_FLOOR_US * 100.0,
                    met ? "met" : "MISSED");
    }
    std::printf("Tool cost against the %.0f us bus floor per exchange; target %.1f us (1%%).\n", BUS_FLOOR_US,
                TARGET_US);
    std::printf("before: the tool with its lines left in the stream's buffer; flush: what flushing each line as\n"
                "it is printed adds (one write per progress line); tool: the tool as it is, flushes included.\n");
    std::printf("Peak memory growth over the first download: 1 MiB image %ld KiB, 16 MiB image %ld KiB "
                "(an image held whole would add its own size).\n",
                rss_growth[0], rss_growth[1]);

    WinUsb_Free(link.iface);
    CloseHandle(link.device);
    fake_reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::printf("%s\n", all_met ? "Target met." : "Target missed.");
    return 0;
}
