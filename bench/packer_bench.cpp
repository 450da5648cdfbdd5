// Times the two pack operations on 512 KiB of random, firmware-like and
// erased (0xFF) input, side by side in one run, against
//   - the bare zlib calls of the format on the same bytes in memory (the
//     limit for this format: the same deflate settings and CRCs, no files),
//   - a Python one-liner doing the same job with
//     zlib.compressobj(9, zlib.DEFLATED, 9, 8), as a user might write it:
//     timed as a process (what the user waits for) and inside Python (its
//     work alone, interpreter start-up left out).
// It also checks that the one-liner writes the same bytes as the packer.
//
// On a shared machine the same work takes from one to two times as long
// from one second to the next, so the contenders run in turn, one run each
// per round (the one-liner's work in an interpreter kept running beside
// this program). Each ratio is the median of the ratios within a round,
// runs a few milliseconds apart; the times shown are medians.
//
// Usage: packer_bench [ROUNDS]   (default 30)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "image/image.h"
#include "tests/image/sample_images.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t INPUT_SIZE = 512 * 1024;
constexpr uint32_t TAG = 0x1B040000;

// The one-liners, one job each; argv: input, output (, tag).
const char* const PYTHON_CONTAINER =
    "import sys,zlib,struct;d=open(sys.argv[1],'rb').read();c=zlib.compressobj(9,zlib.DEFLATED,9,8);"
    "s=bytearray(c.compress(d)+c.flush());s[:4]=bytes(a^b for a,b in zip(s[:4],b'DAPL'));"
    "open(sys.argv[2],'wb').write(struct.pack('<4I',int(sys.argv[3],0),len(s),zlib.crc32(d),zlib.crc32(s))+s)";
const char* const PYTHON_BLOCKS =
    "import sys,zlib,struct;d=open(sys.argv[1],'rb').read(0x80000).ljust(0x80000,b'\\xff');"
    "s=[(lambda c:c.compress(d[i:i+512])+c.flush())(zlib.compressobj(9,zlib.DEFLATED,9,8)) "
    "for i in range(0,0x80000,512)];o=[0];[o.append(o[-1]+len(x)) for x in s];"
    "open(sys.argv[2],'wb').write(b''.join(struct.pack('<2I',o[i],len(x)) for i,x in enumerate(s))+b''.join(s))";
// Keeps the job compiled in one interpreter and runs it once per line read
// from standard input, removing its output before each run as the packer's
// runs do; answers each line with the run's time in seconds.
const char* const PYTHON_WORKER =
    "import os,sys,time\n"
    "job=compile(open(sys.argv[1]).read(),'job','exec');sys.argv=sys.argv[1:]\n"
    "for line in sys.stdin:\n"
    " os.path.exists(sys.argv[2]) and os.remove(sys.argv[2])\n"
    " a=time.perf_counter();exec(job,{});print(time.perf_counter()-a,flush=True)\n";

constexpr double NOT_MEASURED = 1e9;

template <typename Job>
double seconds(Job job) {
    const auto start = Clock::now();
    job();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Single quotes for the shell (the paths are ours and hold none).
std::string quoted(const std::string& text) {
    std::string result = "'";
    result += text;
    result += "'";
    return result;
}

// --- the bare zlib calls ------------------------------------------------------

z_stream open_stream() {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 9, 8, Z_DEFAULT_STRATEGY);
    return stream;
}

size_t deflate_into(z_stream& stream, const uint8_t* input, size_t size, std::vector<uint8_t>& out) {
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    const size_t length = out.size() - stream.avail_out;
    deflateReset(&stream);
    return length;
}

// The container's zlib work: one stream, the mask, both CRCs.
uint32_t bare_container(const std::vector<uint8_t>& input) {
    z_stream stream = open_stream();
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(input.size())));
    const size_t length = deflate_into(stream, input.data(), input.size(), out);
    deflateEnd(&stream);
    static constexpr uint8_t MASK[4] = {0x44, 0x41, 0x50, 0x4C};
    for (size_t i = 0; i < 4; ++i) out[i] ^= MASK[i];
    return static_cast<uint32_t>(crc32(0L, out.data(), static_cast<uInt>(length)) ^
                                 crc32(0L, input.data(), static_cast<uInt>(input.size())));
}

// The block image's zlib work: 1024 streams of 512 bytes from one stream
// state, reset between blocks.
uint32_t bare_blocks(const std::vector<uint8_t>& input) {
    std::vector<uint8_t> window(0x80000, 0xFF);
    std::memcpy(window.data(), input.data(), std::min(input.size(), window.size()));
    z_stream stream = open_stream();
    std::vector<uint8_t> out(deflateBound(&stream, 512));
    size_t total = 0;
    for (size_t block = 0; block < 1024; ++block) total += deflate_into(stream, &window[block * 512], 512, out);
    deflateEnd(&stream);
    return static_cast<uint32_t>(total);
}

// --- the one-liner's work, run on request ------------------------------------

struct PythonWorker {
    pid_t pid = -1;
    std::FILE* requests = nullptr;  // its standard input
    std::FILE* answers = nullptr;   // its standard output
};

// Starts python3 running the worker over job_file with args (input, output
// (, tag)). False when python3 cannot be started.
bool start_worker(const std::string& worker_file, const std::string& job_file, const std::vector<std::string>& args,
                  PythonWorker& worker) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0) return false;
    if (pipe(from_child) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return false;
    }
    worker.pid = fork();
    if (worker.pid == 0) {
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        close(to_child[0]);
        close(to_child[1]);
        close(from_child[0]);
        close(from_child[1]);
        std::vector<const char*> argv = {"python3", worker_file.c_str(), job_file.c_str()};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        execvp("python3", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    worker.requests = fdopen(to_child[1], "w");
    worker.answers = fdopen(from_child[0], "r");
    return worker.pid > 0 && worker.requests != nullptr && worker.answers != nullptr;
}

// One run of the job; its time in seconds, or NOT_MEASURED.
double run_worker(PythonWorker& worker) {
    char line[64];
    if (std::fputs("run\n", worker.requests) == EOF || std::fflush(worker.requests) != 0) return NOT_MEASURED;
    if (std::fgets(line, sizeof line, worker.answers) == nullptr) return NOT_MEASURED;
    return std::atof(line);
}

void stop_worker(PythonWorker& worker) {
    if (worker.requests != nullptr) std::fclose(worker.requests);  // end of input ends the worker
    if (worker.answers != nullptr) std::fclose(worker.answers);
    if (worker.pid > 0) waitpid(worker.pid, nullptr, 0);
}

// --- the contest ----------------------------------------------------------------

// Runs in seconds, one of each per round (the process runs every fourth).
struct Timings {
    std::vector<double> packer, bare, python_work, python_process;
    size_t output_size = 0;
    bool same_bytes = false;
};

double median(std::vector<double> values) {
    if (values.empty()) return NOT_MEASURED;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median over rounds of numerator / denominator, taken in each round;
// every `stride`-th round of the denominator pairs with the numerator.
double median_ratio(const std::vector<double>& numerator, const std::vector<double>& denominator,
                    size_t stride = 1) {
    std::vector<double> ratios;
    for (size_t i = 0; i < numerator.size() && i * stride < denominator.size(); ++i) {
        ratios.push_back(numerator[i] / denominator[i * stride]);
    }
    return median(ratios);
}

struct Paths {
    std::string input, output, python_output, worker;
};

// Rounds of: the packer, the bare calls, the one-liner's work, and every
// few rounds the one-liner as a whole process. Each pack creates its output
// afresh (it is removed, untimed, before): replacing an existing file costs
// more on some file systems, as ext4 starts writeback when a truncated file
// is closed, a price any writer pays.
template <typename Pack, typename Bare>
Timings measure(int rounds, const Paths& paths, Pack pack, Bare bare, const std::string& python_job,
                const std::vector<std::string>& python_args) {
    Timings timings;
    PythonWorker worker;
    const bool python = !python_job.empty() && start_worker(paths.worker, python_job, python_args, worker);
    std::string one_liner = "python3 ";
    one_liner += quoted(python_job);
    for (const std::string& arg : python_args) {
        one_liner += " ";
        one_liner += quoted(arg);
    }
    pack();  // warm caches and the allocator; not counted
    bare();
    for (int round = 0; round < rounds; ++round) {
        std::remove(paths.output.c_str());
        timings.packer.push_back(seconds(pack));
        timings.bare.push_back(seconds(bare));
        if (!python) continue;
        timings.python_work.push_back(run_worker(worker));
        if (round % 4 == 0) {
            std::remove(paths.python_output.c_str());
            timings.python_process.push_back(seconds([&] { (void)std::system(one_liner.c_str()); }));
        }
    }
    stop_worker(worker);
    timings.output_size = read_file(paths.output).size();
    timings.same_bytes = python && read_file(paths.python_output) == read_file(paths.output);
    return timings;
}

void print_row(const char* operation, const char* input, const Timings& t) {
    std::printf("%-17s %-14s %7.2f %7.2f %7.3fx |", operation, input, median(t.packer) * 1e3, median(t.bare) * 1e3,
                median_ratio(t.packer, t.bare));
    if (!t.python_work.empty() && !t.python_process.empty()) {
        std::printf(" %7.2f %5.2fx %7.2f %5.2fx %-4s", median(t.python_process) * 1e3,
                    median_ratio(t.python_process, t.packer, 4), median(t.python_work) * 1e3,
                    median_ratio(t.python_work, t.packer), t.same_bytes ? "yes" : "NO");
    } else {
        std::printf(" %36s", "(no python3)");
    }
    std::printf(" | %6.1f%%\n", 100.0 * static_cast<double>(t.output_size) / INPUT_SIZE);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    std::signal(SIGPIPE, SIG_IGN);  // a worker that died answers with an error, not a signal

    TempDir dir;
    const Paths paths{dir.file("in.bin"), dir.file("out.bin"), dir.file("py.bin"), dir.file("worker.py")};
    write_text_file(dir.file("container.py"), PYTHON_CONTAINER);
    write_text_file(dir.file("blocks.py"), PYTHON_BLOCKS);
    write_text_file(paths.worker, PYTHON_WORKER);
    const bool python = std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0;
    const std::string container_job = python ? dir.file("container.py") : "";
    const std::string blocks_job = python ? dir.file("blocks.py") : "";
    const std::vector<std::string> args = {paths.input, paths.python_output};
    const std::vector<std::string> tag_args = {paths.input, paths.python_output, std::to_string(TAG)};

    struct Input {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Input inputs[] = {
        {"random", random_bytes(INPUT_SIZE, 1)},
        {"firmware-like", firmware_image(INPUT_SIZE, 2)},
        {"0xFF", erased_image(INPUT_SIZE)},
    };

    std::printf("512 KiB inputs; %d rounds (the one-liner as a process: %d); median times in ms.\n"
                "Ratios are medians of each round's own ratio (its runs follow one another).\n"
                "packer/bare: the packer's time over the bare zlib calls (target at most 1.1x).\n"
                "python/packer: the one-liner's time over the packer's (target above 1x), as a process\n"
                "and for its work alone. same: the one-liner wrote the packer's bytes. size: output/input.\n\n",
                rounds, (rounds + 3) / 4);
    std::printf("%-17s %-14s %7s %7s %8s | %7s %6s %7s %6s %-4s | %7s\n", "operation", "input", "packer", "bare",
                "ratio", "py proc", "ratio", "py work", "ratio", "same", "size");
    uint32_t sink = 0;
    for (const Input& input : inputs) {
        write_file(paths.input, input.bytes);
        print_row("pack_image", input.name,
                  measure(
                      rounds, paths, [&] { pack_image(paths.input.c_str(), paths.output.c_str(), TAG); },
                      [&] { sink += bare_container(input.bytes); }, container_job, tag_args));
        print_row("pack_block_image", input.name,
                  measure(
                      rounds, paths, [&] { pack_block_image(paths.input.c_str(), paths.output.c_str()); },
                      [&] { sink += bare_blocks(input.bytes); }, blocks_job, args));
    }
    std::printf("\n(checksum %u)\n", sink);
    return 0;
}
