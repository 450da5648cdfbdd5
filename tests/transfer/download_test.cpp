// download_file end to end: image file, chunks, progress lines, finish,
// and what reaches target memory.
#include <filesystem>

#include "tests/transfer/transfer_fixture.h"

namespace {

// The expected log and console are spelled out by hand for each size, not computed, so they also
// hold if the helpers that compute such text change.
struct DownloadCase {
    const char* name;
    size_t size;
    std::vector<std::string> log;  // the vendor commands the probe must see
    const char* console;
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case's name;
// PrintToStringParamName also builds the test's name from it, so a name may hold only letters,
// digits and underscores.
void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.name; }

// The sizes sit on both sides of the 128-byte chunk limit. An empty image has no write and no
// progress line, yet its finish is still sent.
const DownloadCase download_cases[] = {
    {"empty", 0, {"finish"}, ""},
    {"one_byte", 1, {"write 0x1b040000 1", "finish"}, "0,1 bytes left.\n"},
    {"one_short_chunk", 127, {"write 0x1b040000 127", "finish"}, "0,127 bytes left.\n"},
    {"one_full_chunk", 128, {"write 0x1b040000 128", "finish"}, "0,128 bytes left.\n"},
    {"full_chunk_and_one_byte",
     129,
     {"write 0x1b040000 128", "write 0x1b040080 1", "finish"},
     "0,129 bytes left.\n1,1 bytes left.\n"},
    {"three_hundred_bytes",
     300,
     {"write 0x1b040000 128", "write 0x1b040080 128", "write 0x1b040100 44", "finish"},
     "0,300 bytes left.\n1,172 bytes left.\n2,44 bytes left.\n"},
};

class DownloadTest : public TransferTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, SendsEveryChunkThenOneFinish) {
    const DownloadCase& c = GetParam();
    const std::vector<uint8_t> image = random_bytes(c.size, 7);
    const std::string path = dir.file("image.bin");
    write_file(path, image);

    const std::string console = console_of([&] { download_file(iface, pipes, LOAD_ADDRESS, path.c_str()); });

    // The console, the command log and the stored bytes are checked separately, since a download
    // could print the right lines and still send wrong data.
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(log_lines(), c.log);
    EXPECT_EQ(probe_written_memory(probe()), image);
    EXPECT_EQ(probe().rejected, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownloadTest, ::testing::ValuesIn(download_cases),
                         testing::PrintToStringParamName());

// 1 MiB + 5 bytes makes 8192 full chunks and a last one of 5 bytes.
TEST_F(TransferTest, MultiChunkImageLandsWholeInTargetMemory) {
    const size_t size = 1024 * 1024 + 5;
    const std::vector<uint8_t> image = random_bytes(size, 11);
    const std::string path = dir.file("big.bin");
    write_file(path, image);

    const std::string console = console_of([&] { download_file(iface, pipes, LOAD_ADDRESS, path.c_str()); });

    // Rounds up: (1048581 + 127) / 128 = 8193 writes, and the finish makes 8194 log entries. The
    // ASSERT guards the indexing below.
    const size_t chunks = (size + 127) / 128;
    ASSERT_EQ(probe().log.size(), chunks + 1);
    // The last write starts 8192 * 128 = 0x100000 bytes past 0x1b040000.
    EXPECT_EQ(probe_log_line(probe().log[chunks - 1]), "write 0x1b140000 5");
    EXPECT_EQ(probe_log_line(probe().log[chunks]), "finish");
    EXPECT_EQ(probe_written_memory(probe()), image);
    // The last match must begin exactly one line's length before the end, so nothing may be
    // printed after this line. Chunks are numbered from 0, hence 8192 for the 8193rd.
    EXPECT_EQ(console.rfind("8192,5 bytes left.\n"), console.size() - std::string("8192,5 bytes left.\n").size());
}

// The file must be opened before the first platform call, so a wrong path leaves the probe
// untouched.
TEST_F(TransferTest, MissingImageSendsNothing) {
    const std::string path = dir.file("missing.bin");
    const std::string console = console_of([&] { download_file(iface, pipes, LOAD_ADDRESS, path.c_str()); });
    EXPECT_EQ(console, "File open error.\n");
    EXPECT_TRUE(fake_calls().empty());
}

// Sizes a signed 32-bit count cannot hold; a 4 GiB + 300 image must not
// pass as a 300-byte one.
TEST_F(TransferTest, ImageOfTwoGibibytesOrMoreIsRefusedBeforeAnyCommand) {
    // The first size is 2^31, one more than a signed 32-bit count can hold; the second is 2^32 +
    // 300, whose low 32 bits are 300.
    for (const uintmax_t size : {uintmax_t{0x80000000u}, uintmax_t{0x100000000u} + 300}) {
        const std::string path = dir.file("huge.bin");
        // resize_file needs an existing file, so an empty one is created first.
        write_file(path, {});
        std::filesystem::resize_file(path, size);  // sparse: costs no disk

        const std::string console = console_of([&] { download_file(iface, pipes, LOAD_ADDRESS, path.c_str()); });
        EXPECT_EQ(console, "File too large: 2 GiB or more.\n") << size;
        std::filesystem::remove(path);
    }
    // Checked after both sizes, so neither of them may have caused a platform call.
    EXPECT_TRUE(fake_calls().empty());
}

// The image shrinks once the download has begun: the download stops where
// the file ends instead of sending bytes it never read.
TEST_F(TransferTest, ImageThatEndsEarlyStopsWithoutInventedBytes) {
    const size_t size = 256 * 1024;
    const std::vector<uint8_t> image = random_bytes(size, 3);
    const std::string path = dir.file("shrinking.bin");
    write_file(path, image);
    // The cut happens inside the first write to the pipe, when the download has already accepted
    // the file's size and read its first chunk.
    fake_on_call("WinUsb_WritePipe", 1, [&] { std::filesystem::resize_file(path, 0); });

    const std::string console = console_of([&] { download_file(iface, pipes, LOAD_ADDRESS, path.c_str()); });

    // What stdio had buffered before the cut still goes out, nothing more.
    const size_t sent = probe().log.size();
    // At least one chunk must go out, and fewer than all 2048: had the whole image been buffered
    // before the cut, the early end would never be met.
    ASSERT_GT(sent, 0u);
    ASSERT_LT(sent, size / 128);
    // No finish may follow an incomplete image.
    for (const ProbeCommand& command : probe().log) EXPECT_EQ(command.kind, ProbeCommandKind::write);
    // The chunks sent are expected to be full ones: if 32 went out, memory holds the first 4096
    // bytes and the stop names 0x1b041000.
    const std::vector<uint8_t> expected(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(sent * 128));
    EXPECT_EQ(probe_written_memory(probe()), expected);
    const std::string stop = "File read error at " + hex_address(LOAD_ADDRESS + static_cast<uint32_t>(sent * 128)) + ".\n";
    // The chunk that could not be read gets no progress line, only the stop with its address.
    EXPECT_EQ(console, progress_lines(size, sent) + stop);
}

}  // namespace
