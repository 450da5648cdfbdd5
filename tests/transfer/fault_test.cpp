// Every fault at the first, a middle and the last exchange of a download
// and a read-back: what the console says, that no finish follows a failed
// chunk, and what target memory and the read-back file hold.
#include <functional>

#include "tests/transfer/transfer_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A fault that strikes the exchange of the nth vendor command.
struct Fault {
    const char* name;
    std::function<void(ProbeModel&, unsigned nth)> arrange;
    bool request_served;  // the probe carried out the command before the exchange failed
    bool times_out;       // the probe did not answer: the stop says so
    bool lacked = false;  // the probe answered DAP_Invalid: a line after the stop names the command
};
void PrintTo(const Fault& c, std::ostream* out) { *out << c.name; }

const Fault faults[] = {
    {"write_pipe_error",
     [](ProbeModel&, unsigned n) { fake_fail_call("WinUsb_WritePipe", n, ERROR_GEN_FAILURE); }, false, false},
    {"write_pipe_sends_nothing", [](ProbeModel&, unsigned n) { fake_fail_call("WinUsb_WritePipe", n, 0); }, false, false},
    {"read_pipe_error", [](ProbeModel&, unsigned n) { fake_fail_call("WinUsb_ReadPipe", n, ERROR_GEN_FAILURE); },
     true, false},
    {"request_transfer_fails", [](ProbeModel& p, unsigned n) { p.faults.fail_transfer = 2 * n - 1; }, false, false},
    {"reply_transfer_fails", [](ProbeModel& p, unsigned n) { p.faults.fail_transfer = 2 * n; }, true, false},
    {"short_reply", [](ProbeModel& p, unsigned n) { p.faults.short_reply_at = n; }, true, false},
    {"empty_reply", [](ProbeModel& p, unsigned n) { p.faults.empty_reply_at = n; }, true, false},
    {"no_reply", [](ProbeModel& p, unsigned n) { p.faults.no_reply_at = n; }, true, true},
    {"probe_muted", [](ProbeModel& p, unsigned n) { p.faults.mute_from = n; }, true, true},
    {"unplugged",
     [](ProbeModel& p, unsigned n) {
         if (n == 1) {
             p.unplugged = true;
         } else {
             p.faults.unplug_from = n;
         }
     },
     false, false},
    {"dap_invalid",
     [](ProbeModel& p, unsigned n) {
         p.faults.forged_reply_at = n;
         p.faults.forged_reply = {0x7F, 0x01, 0xFF};
     },
     true, false, true},
};

// Gives names such as short_reply_at_middle_chunk, unique for each pair of fault and place within
// a suite.
std::string fault_name(const Fault& fault, const char* where) {
    return std::string(fault.name) + "_at_" + where;
}

// A 300-byte image: three writes (128, 128, 44), then the finish as the
// fourth vendor command.
constexpr int IMAGE_SIZE = 300;
constexpr unsigned IMAGE_CHUNKS = 3;

struct DownloadPoint {
    const char* name;
    unsigned nth;  // the vendor command struck
};
void PrintTo(const DownloadPoint& c, std::ostream* out) { *out << c.name; }
// The finish is command 4, beyond IMAGE_CHUNKS, and that is how the test below tells it from a
// chunk.
const DownloadPoint download_points[] = {{"first_chunk", 1}, {"middle_chunk", 2}, {"last_chunk", 3}, {"finish", 4}};

// Runs each of the ten faults at each of the four places, 40 tests in all.
class DownloadFaultTest : public TransferTest,
                          public ::testing::WithParamInterface<std::tuple<Fault, DownloadPoint>> {};

TEST_P(DownloadFaultTest, StopsAtTheFailedExchange) {
    const auto& [fault, point] = GetParam();
    const Bytes image = random_bytes(IMAGE_SIZE, 5);
    const std::string path = dir.file("image.bin");
    write_file(path, image);
    fault.arrange(probe(), point.nth);

    const std::string console = console_of([&] { download_file(iface, pipes, LOAD_ADDRESS, path.c_str()); });

    const unsigned done = point.nth - 1;  // exchanges that worked
    const std::string why = fault.times_out ? ": the probe did not answer within " : "";
    const bool write = point.nth <= IMAGE_CHUNKS;
    const std::string stop =
        write ? "Write failed at " + hex_address(LOAD_ADDRESS + 128 * done) + why + (fault.times_out ? "5 s" : "") + ".\n"
              : "Finish failed" + why + (fault.times_out ? "60 s" : "") + ".\n";
    const std::string lacked = fault.lacked ? not_implemented_line(write ? 0x95 : 0x96) : "";
    EXPECT_EQ(console, progress_lines(IMAGE_SIZE, done) + stop + lacked);

    // Only a finish that was itself struck may reach the probe.
    const unsigned served = done + (fault.request_served ? 1 : 0);
    ASSERT_EQ(probe().log.size(), served);
    for (unsigned i = 0; i < served && i < IMAGE_CHUNKS; ++i) {
        EXPECT_EQ(probe().log[i].kind, ProbeCommandKind::write) << i;
    }
    if (served > IMAGE_CHUNKS) {
        EXPECT_EQ(probe().log.back().kind, ProbeCommandKind::finish);
    }

    const size_t stored = std::min<size_t>(IMAGE_SIZE, 128 * std::min(served, IMAGE_CHUNKS));
    EXPECT_EQ(probe_written_memory(probe()), Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(stored)));
}

INSTANTIATE_TEST_SUITE_P(Faults, DownloadFaultTest,
                         ::testing::Combine(::testing::ValuesIn(faults), ::testing::ValuesIn(download_points)),
                         [](const auto& info) {
                             return fault_name(std::get<0>(info.param), std::get<1>(info.param).name);
                         });

// A probe whose reply carries the next reply in its tail: WinUSB keeps the
// bytes past what a read asked for for the next read, so each later
// exchange takes the reply before its own, and no exchange can tell. The
// finish then takes the last write's reply, and the download fails there
// instead of reporting success.
TEST_F(TransferTest, ReplyCarryingTheNextInItsTailFailsTheFinish) {
    const Bytes image = random_bytes(IMAGE_SIZE, 5);
    const std::string path = dir.file("image.bin");
    write_file(path, image);
    probe().faults.forged_reply_at = 1;
    probe().faults.forged_reply = {0x7F, 0x01, 0x95, 0x7F, 0x01, 0x95};

    bool done = true;
    const std::string console = console_of([&] { done = download_file(iface, pipes, LOAD_ADDRESS, path.c_str()); });

    EXPECT_FALSE(done);
    EXPECT_EQ(console, progress_lines(IMAGE_SIZE, IMAGE_CHUNKS) + "Finish failed.\n");
    ASSERT_EQ(probe().log.size(), IMAGE_CHUNKS + 1);
    EXPECT_EQ(probe().log.back().kind, ProbeCommandKind::finish);
}

// A 64 KiB read-back is 512 reads of 128.
struct ReadBackPoint {
    const char* name;
    unsigned nth;
};
void PrintTo(const ReadBackPoint& c, std::ostream* out) { *out << c.name; }
// The middle place has 256 reads behind it and stops at 0x1b048000; the last has 511 and stops at
// 0x1b04ff80.
const ReadBackPoint read_back_points[] = {{"first_chunk", 1}, {"middle_chunk", 257}, {"last_chunk", 512}};

// Ten faults at three places, 30 tests.
class ReadBackFaultTest : public TransferTest,
                          public ::testing::WithParamInterface<std::tuple<Fault, ReadBackPoint>> {};

TEST_P(ReadBackFaultTest, KeepsOnlyWhatWasRead) {
    const auto& [fault, point] = GetParam();
    const Bytes memory = random_bytes(READBACK_SIZE, 9);
    fill_memory(memory);
    fault.arrange(probe(), point.nth);
    const std::string path = dir.file("readback.bin");

    const std::string console =
        console_of([&] { read_back_to_file(iface, pipes, LOAD_ADDRESS, READBACK_SIZE, path.c_str()); });

    const unsigned done = point.nth - 1;
    const std::string why = fault.times_out ? ": the probe did not answer within 5 s" : "";
    const std::string lacked = fault.lacked ? not_implemented_line(0x94) : "";
    EXPECT_EQ(console, "Read failed at " + hex_address(LOAD_ADDRESS + 128 * done) + why + ".\n" + lacked);
    EXPECT_EQ(read_file(path), Bytes(memory.begin(), memory.begin() + 128 * done));
    EXPECT_EQ(fake_call_count("WinUsb_WritePipe"), point.nth);
    for (const ProbeCommand& command : probe().log) EXPECT_EQ(command.kind, ProbeCommandKind::read);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadBackFaultTest,
                         ::testing::Combine(::testing::ValuesIn(faults), ::testing::ValuesIn(read_back_points)),
                         [](const auto& info) {
                             return fault_name(std::get<0>(info.param), std::get<1>(info.param).name);
                         });

TEST_F(TransferTest, ReadBackOf64KibIs512ReadsIntoAnEqualFile) {
    const Bytes memory = random_bytes(READBACK_SIZE, 13);
    fill_memory(memory);
    const std::string path = dir.file("readback.bin");

    const std::string console =
        console_of([&] { read_back_to_file(iface, pipes, LOAD_ADDRESS, READBACK_SIZE, path.c_str()); });

    // A read-back that succeeds prints nothing, unlike a download with its progress lines.
    EXPECT_EQ(console, "");
    // Stops the test here if the count is wrong, as the loop below indexes 512 entries.
    ASSERT_EQ(probe().log.size(), 512u);
    for (uint32_t i = 0; i < 512; ++i) {
        // The addresses rise by 0x80 without gap or repeat, from 0x1b040000 to 0x1b04ff80.
        EXPECT_EQ(probe_log_line(probe().log[i]), "read " + hex_address(LOAD_ADDRESS + 128 * i) + " 128");
    }
    EXPECT_EQ(read_file(path), memory);
}

// 300 bytes are read as 128, 128 and 44: the last request asks for the rest only, so the file ends
// at exactly 300 bytes.
TEST_F(TransferTest, ReadBackOfAnOddCountEndsWithAShortChunk) {
    const Bytes memory = random_bytes(300, 17);
    fill_memory(memory);
    const std::string path = dir.file("readback.bin");

    read_back_to_file(iface, pipes, LOAD_ADDRESS, 300, path.c_str());

    EXPECT_EQ(log_lines(), (std::vector<std::string>{"read 0x1b040000 128", "read 0x1b040080 128",
                                                      "read 0x1b040100 44"}));
    EXPECT_EQ(read_file(path), memory);
}

TEST_F(TransferTest, ReadBackIntoAnUnopenableFileReadsNothing) {
    // The parent directory does not exist, so the file cannot be created; the probe must not be
    // read when there is nowhere to put the data.
    const std::string path = dir.file("no-such-dir/readback.bin");
    const std::string console =
        console_of([&] { read_back_to_file(iface, pipes, LOAD_ADDRESS, READBACK_SIZE, path.c_str()); });
    EXPECT_EQ(console, "File open error.\n");
    EXPECT_TRUE(fake_calls().empty());
}

}  // namespace
