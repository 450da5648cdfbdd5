// Times the two pack operations on 512 KiB of random, firmware-like and
// erased (0xFF) input, side by side in one run, against
//   - the bare zlib calls of the format on the same bytes in memory (the
//     limit for this format: the same deflate settings, the CRCs, no files),
//   - a Python one-liner doing the same job with
//     zlib.compressobj(9, zlib.DEFLATED, 9, 8), as a user might write it:
//     timed as a process (what the user waits for) and inside Python (its
//     work alone, interpreter start-up left out).
// It also checks that the one-liner writes the same bytes as the packer.
//
// Usage: packer_bench [REPEATS]   (default 15; the best of the runs is shown)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
// Runs the job file REPEATS times inside one interpreter, removing its
// output before each run as the packer's runs do; prints the best time.
const char* const PYTHON_TIMER =
    "import os,sys,time;job=compile(open(sys.argv[1]).read(),'job','exec');n=int(sys.argv[2]);"
    "sys.argv=sys.argv[2:];t=[]\n"
    "for _ in range(n):\n"
    " os.path.exists(sys.argv[2]) and os.remove(sys.argv[2])\n"
    " a=time.perf_counter();exec(job,{});t.append(time.perf_counter()-a)\n"
    "print(min(t))";

template <typename Job>
double seconds(Job job) {
    const auto start = Clock::now();
    job();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest run: on a shared machine the slower ones measure the machine.
double best(const std::vector<double>& runs) {
    return *std::min_element(runs.begin(), runs.end());
}

// Two jobs run in turn, so that a busy spell slows both alike. The output
// is removed (untimed) before each run of the first: each pack creates its
// file, as packing into a new name does. (Replacing an existing file costs
// more on some file systems; ext4 starts writeback when a truncated file is
// closed. That is the file system's price, paid by any writer.)
template <typename First, typename Second>
void best_seconds_side_by_side(int repeats, const std::string& output, First first, Second second,
                               double& first_best, double& second_best) {
    std::vector<double> first_runs, second_runs;
    for (int i = 0; i < repeats; ++i) {
        std::remove(output.c_str());
        first_runs.push_back(seconds(first));
        second_runs.push_back(seconds(second));
    }
    first_best = best(first_runs);
    second_best = best(second_runs);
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
size_t bare_blocks(const std::vector<uint8_t>& input) {
    std::vector<uint8_t> window(0x80000, 0xFF);
    std::memcpy(window.data(), input.data(), std::min(input.size(), window.size()));
    z_stream stream = open_stream();
    std::vector<uint8_t> out(deflateBound(&stream, 512));
    size_t total = 0;
    for (size_t block = 0; block < 1024; ++block) total += deflate_into(stream, &window[block * 512], 512, out);
    deflateEnd(&stream);
    return total;
}

// --- Python -------------------------------------------------------------------

bool python_available() {
    return std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0;
}

// Single quotes for the shell (the paths are ours and hold none).
std::string quoted(const std::string& text) {
    std::string result = "'";
    result += text;
    result += "'";
    return result;
}

// Wall time of the one-liner run as a process, each run creating its output.
double python_process_seconds(int repeats, const std::string& job_file, const std::string& args,
                              const std::string& output) {
    std::string command = "python3 ";
    command += quoted(job_file);
    command += args;
    std::vector<double> runs;
    for (int i = 0; i < repeats; ++i) {
        std::remove(output.c_str());
        runs.push_back(seconds([&] { (void)std::system(command.c_str()); }));
    }
    return best(runs);
}

// The one-liner's own work, timed inside Python.
double python_work_seconds(const TempDir& dir, int repeats, const std::string& job_file, const std::string& args) {
    write_text_file(dir.file("timer.py"), PYTHON_TIMER);
    const std::string result = dir.file("timer.txt");
    std::string command = "python3 ";
    command += quoted(dir.file("timer.py"));
    command += " ";
    command += quoted(job_file);
    command += " ";
    command += std::to_string(repeats);
    command += args;
    command += " > ";
    command += quoted(result);
    if (std::system(command.c_str()) != 0) return -1;
    return std::atof(read_text_file(result).c_str());
}

// --- report -------------------------------------------------------------------

struct Timings {
    double packer;
    double bare;
    double python_process;
    double python_work;
    size_t output_size;
    bool same_bytes;
};

void print_row(const char* operation, const char* input, const Timings& t) {
    std::printf("%-17s %-14s %7.2f %7.2f %7.3fx |", operation, input, t.packer * 1e3, t.bare * 1e3,
                t.packer / t.bare);
    if (t.python_process > 0) {
        std::printf(" %7.2f %5.2fx %7.2f %5.2fx %-4s", t.python_process * 1e3, t.python_process / t.packer,
                    t.python_work * 1e3, t.python_work / t.packer, t.same_bytes ? "yes" : "NO");
    } else {
        std::printf(" %31s", "(no python3)");
    }
    std::printf(" | %6.1f%%\n", 100.0 * static_cast<double>(t.output_size) / INPUT_SIZE);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("out.bin"), py_out = dir.file("py.bin");
    write_text_file(dir.file("container.py"), PYTHON_CONTAINER);
    write_text_file(dir.file("blocks.py"), PYTHON_BLOCKS);
    const bool python = python_available();

    struct Input {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Input inputs[] = {
        {"random", random_bytes(INPUT_SIZE, 1)},
        {"firmware-like", firmware_image(INPUT_SIZE, 2)},
        {"0xFF", erased_image(INPUT_SIZE)},
    };

    std::printf("512 KiB inputs, best of %d runs; times in ms. packer/bare: the packer's time over the bare\n"
                "zlib calls (target at most 1.1x). python/packer: the one-liner's time over the packer's\n"
                "(target above 1x), as a process and for its work alone; same: identical output bytes.\n\n",
                repeats);
    std::printf("%-17s %-14s %7s %7s %8s | %7s %6s %7s %6s %-4s | %7s\n", "operation", "input", "packer", "bare",
                "ratio", "py proc", "ratio", "py work", "ratio", "same", "size");
    unsigned sink = 0;
    for (const Input& input : inputs) {
        write_file(in, input.bytes);
        std::string args = " ";
        args += quoted(in);
        args += " ";
        args += quoted(py_out);
        std::string tag_arg = " ";
        tag_arg += std::to_string(TAG);

        Timings container{};
        best_seconds_side_by_side(
            repeats, out, [&] { pack_image(in.c_str(), out.c_str(), TAG); },
            [&] { sink += bare_container(input.bytes); }, container.packer, container.bare);
        container.output_size = read_file(out).size();
        if (python) {
            const std::string job = dir.file("container.py");
            container.python_process = python_process_seconds(repeats, job, args + tag_arg, py_out);
            container.same_bytes = read_file(py_out) == read_file(out);
            container.python_work = python_work_seconds(dir, repeats, job, args + tag_arg);
        }
        print_row("pack_image", input.name, container);

        Timings blocks{};
        best_seconds_side_by_side(
            repeats, out, [&] { pack_block_image(in.c_str(), out.c_str()); },
            [&] { sink += static_cast<unsigned>(bare_blocks(input.bytes)); }, blocks.packer, blocks.bare);
        blocks.output_size = read_file(out).size();
        if (python) {
            const std::string job = dir.file("blocks.py");
            blocks.python_process = python_process_seconds(repeats, job, args, py_out);
            blocks.same_bytes = read_file(py_out) == read_file(out);
            blocks.python_work = python_work_seconds(dir, repeats, job, args);
        }
        print_row("pack_block_image", input.name, blocks);
    }
    std::printf("\n(checksum %u)\n", sink);
    return 0;
}
