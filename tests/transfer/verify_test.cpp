// The read-back before the finish (download_file with verify), in process
// on the virtual clock: what it reads, in what pieces, and every way it can
// find that target memory does not hold the image; after any of them no
// finish is sent.
#include <cstdio>
#include <filesystem>

#include "tests/transfer/transfer_fixture.h"

namespace {

std::vector<std::string> reads_of(size_t size) {
    std::vector<std::string> reads;
    for (size_t offset = 0; offset < size; offset += 128) {
        reads.push_back("read " + hex_address(LOAD_ADDRESS + static_cast<uint32_t>(offset)) + " " +
                        std::to_string(std::min<size_t>(128, size - offset)));
    }
    return reads;
}

std::vector<std::string> writes_of(size_t size) {
    std::vector<std::string> writes = reads_of(size);
    for (std::string& line : writes) line.replace(0, 4, "write");
    return writes;
}

std::string progress_of(size_t size) {
    std::string text;
    for (size_t offset = 0, n = 0; offset < size; offset += 128, ++n) {
        text += std::to_string(n) + "," + std::to_string(size - offset) + " bytes left.\n";
    }
    return text;
}

using VerifyTest = TransferTest;

// The reads cover the image exactly, in order, the last one short.
TEST_F(VerifyTest, ReadsTheImageBackInChunksBeforeTheFinish) {
    for (const size_t size : {0u, 1u, 128u, 129u, 300u}) {
        fake_reset();
        SetUp();
        const std::vector<uint8_t> image = random_bytes(size, 3);
        const std::string path = dir.file("image.bin");
        write_file(path, image);
        const std::string console =
            console_of([&] { EXPECT_TRUE(download_file(iface, pipes, LOAD_ADDRESS, path.c_str(), true)); });
        EXPECT_EQ(console, progress_of(size) + "Verified " + std::to_string(size) + " bytes.\n") << size;
        std::vector<std::string> expected = writes_of(size);
        for (const std::string& read : reads_of(size)) expected.push_back(read);
        expected.push_back("finish");
        EXPECT_EQ(log_lines(), expected) << size;
    }
}

// The probe stops answering during the read-back: the read's own time
// limit ends it, on the virtual clock.
TEST_F(VerifyTest, ReadThatTimesOutEndsItWithoutTheFinish) {
    const std::vector<uint8_t> image = random_bytes(300, 4);
    const std::string path = dir.file("image.bin");
    write_file(path, image);
    probe().faults.mute_from = 4;  // the three writes answered, the first read not
    const std::string console =
        console_of([&] { EXPECT_FALSE(download_file(iface, pipes, LOAD_ADDRESS, path.c_str(), true)); });
    EXPECT_EQ(console, progress_of(300) + "Read failed at 0x1b040000: the probe did not answer within 5 s.\n");
    EXPECT_EQ(log_lines().back(), "read 0x1b040000 128");
}

// What the file holds when it is read again is what target memory must
// hold: an image that changed, or shrank, while it was sent fails.
TEST_F(VerifyTest, FileThatChangedOrShrankFails) {
    const struct {
        const char* name;
        size_t keep;        // bytes the file keeps
        bool change_byte;   // one byte of the kept part changed
        uint32_t address;   // where the verify fails
    } rows[] = {
        {"shrank_to_200", 200, false, LOAD_ADDRESS + 200},
        {"shrank_to_nothing", 0, false, LOAD_ADDRESS},
        {"byte_150_changed", 300, true, LOAD_ADDRESS + 150},
    };
    for (const auto& row : rows) {
        fake_reset();
        SetUp();
        std::vector<uint8_t> image = random_bytes(300, 5);
        const std::string path = dir.file("image.bin");
        write_file(path, image);
        // As the last chunk's reply comes: the whole image has gone out.
        fake_on_call("WinUsb_ReadPipe", 3, [&] {
            std::vector<uint8_t> now(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(row.keep));
            if (row.change_byte) now[150] ^= 0x01;
            write_file(path, now);
        });
        const std::string console =
            console_of([&] { EXPECT_FALSE(download_file(iface, pipes, LOAD_ADDRESS, path.c_str(), true)); });
        char line[64];
        std::snprintf(line, sizeof line, "Verify failed at 0x%08x.\n", row.address);
        EXPECT_EQ(console, progress_of(300) + line) << row.name;
        EXPECT_NE(log_lines().back(), "finish") << row.name;
    }
}

}  // namespace
