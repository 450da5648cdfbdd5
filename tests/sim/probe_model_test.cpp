// The emulated firmware on its own: the answers a CMSIS-DAP firmware gives,
// the vendor commands' effects, and how replies queue and faults strike.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/harness_words.h"
#include "sim/probe_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes reply_of(ProbeModel& probe, size_t capacity = 512) {
    Bytes buffer(capacity);
    size_t received = 0;
    EXPECT_EQ(probe_reply(probe, buffer.data(), capacity, &received), ProbeStatus::ok);
    buffer.resize(received);
    return buffer;
}

struct AnswerCase {
    const char* name;
    Bytes request;
    Bytes reply;
    unsigned rejected;
};
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

// Bytes of a counted string: its length (with the terminating zero), text, zero.
Bytes info_string(const std::string& text) {
    Bytes bytes{0x00, static_cast<uint8_t>(text.size() + 1)};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

const AnswerCase answer_cases[] = {
    {"vendor_is_the_usb_manufacturer", {0x00, 0x01}, info_string("dapsim"), 0},
    {"product_is_the_usb_product", {0x00, 0x02}, info_string("dapsim CMSIS-DAP probe"), 0},
    {"serial_is_the_usb_serial", {0x00, 0x03}, info_string("DAPSIM1001"), 0},
    {"firmware_version", {0x00, 0x09}, info_string("1.0.0"), 0},
    {"capabilities_swd_only", {0x00, 0xF0}, {0x00, 0x01, 0x01}, 0},
    {"packet_count", {0x00, 0xFE}, {0x00, 0x01, 0x01}, 0},
    {"target_name_not_provided", {0x00, 0x06}, {0x00, 0x00}, 0},
    {"host_status", {0x01, 0x00, 0x01}, {0x01, 0x00}, 0},
    {"connect_default_is_swd", {0x02, 0x00}, {0x02, 0x01}, 0},
    {"connect_swd", {0x02, 0x01}, {0x02, 0x01}, 0},
    {"connect_jtag_fails", {0x02, 0x02}, {0x02, 0x00}, 0},
    {"disconnect", {0x03}, {0x03, 0x00}, 0},
    {"transfer_configure", {0x04, 0x00, 0x40, 0x00, 0x00, 0x00}, {0x04, 0x00}, 0},
    {"transfer_before_connect_does_nothing", {0x05, 0x00, 0x01, 0x02}, {0x05, 0x00, 0x00}, 0},
    {"transfer_block_before_connect", {0x06, 0x00, 0x01, 0x00, 0x02}, {0x06, 0x00, 0x00, 0x00}, 0},
    {"swj_clock", {0x11, 0x40, 0x42, 0x0F, 0x00}, {0x11, 0x00}, 0},
    {"swj_clock_zero_is_refused", {0x11, 0x00, 0x00, 0x00, 0x00}, {0x11, 0xFF}, 0},
    {"swj_sequence_of_51_bits", {0x12, 51, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}, {0x12, 0x00}, 0},
    {"swj_sequence_cut_short", {0x12, 51, 0xFF, 0xFF}, {0xFF}, 0},
    {"swd_configure", {0x13, 0x00}, {0x13, 0x00}, 0},
    {"swj_pins_read_all_high", {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x10, 0xAF}, 0},
    {"swj_pins_drive_reset_low", {0x10, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}, {0x10, 0x2F}, 0},
    {"swj_pins_cannot_drive_tdo", {0x10, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}, {0x10, 0xAF}, 0},
    {"reset_target_without_sequence", {0x0A}, {0x0A, 0x00, 0x00}, 0},
    {"delay", {0x09, 0x10, 0x00}, {0x09, 0x00}, 0},
    {"packet_size", {0x00, 0xFF}, {0x00, 0x02, 0x00, 0x02}, 0},
    {"protocol_version", {0x00, 0x04}, {0x00, 0x06, '2', '.', '1', '.', '1', 0x00}, 0},
    {"unknown_info_item", {0x00, 0x42}, {0x00, 0x00}, 0},
    {"unknown_command", {0x7E, 0x00}, {0xFF}, 0},
    {"jtag_is_not_offered", {0x14, 0x01, 0x00}, {0xFF}, 0},
    {"bare_finish", {0x96}, {0x96}, 0},
    {"envelope_of_two", {0x7F, 0x02, 0x00, 0xFE, 0x96}, {0x7F, 0x02, 0x00, 0x01, 0x01, 0x96}, 0},
    {"unknown_command_in_envelope", {0x7F, 0x01, 0x7E}, {0x7F, 0x01, 0xFF}, 0},
    {"read_inside_memory", {0x7F, 0x01, 0x94, 0x00, 0x00, 0x04, 0x1B, 0x02}, {0x7F, 0x01, 0x94, 0x00, 0x00}, 0},
    // A vendor request the firmware cannot carry out gets no answer of its
    // own: not DAP_Invalid, which would say the command is missing.
    {"read_below_memory", {0x7F, 0x01, 0x94, 0xFF, 0xFF, 0x03, 0x1B, 0x02}, {0x7F, 0x01}, 1},
    {"read_past_memory_end", {0x7F, 0x01, 0x94, 0xFF, 0x0F, 0x04, 0x1B, 0x02}, {0x7F, 0x01}, 1},
    {"write_missing_data", {0x7F, 0x01, 0x95, 0x00, 0x00, 0x04, 0x1B, 0x03, 0xAA}, {0x7F, 0x01}, 1},
    {"write_missing_header", {0x7F, 0x01, 0x95, 0x00, 0x00}, {0x7F, 0x01}, 1},
};

class ProbeAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ProbeAnswerTest, AnswersAsTheFirmwareDoes) {
    const AnswerCase& c = GetParam();
    ProbeModel probe = probe_make(4096);
    ASSERT_EQ(probe_receive(probe, c.request.data(), c.request.size()), ProbeStatus::ok);
    EXPECT_EQ(reply_of(probe), c.reply);
    EXPECT_EQ(probe.rejected, c.rejected);
    EXPECT_TRUE(probe_written_memory(probe).empty());
}

// With the SWD port connected a transfer meets a line nobody drives: no
// acknowledge (0b111), nothing done. The commands after it in the envelope
// are still found, so the transfer's length was parsed right.
struct NoTargetCase {
    const char* name;
    Bytes transfer;
    Bytes answer;
};

void PrintTo(const NoTargetCase& c, std::ostream* out) {
    *out << c.name;
}

const NoTargetCase no_target_cases[] = {
    {"read_dpidr", {0x05, 0x00, 0x01, 0x02}, {0x05, 0x00, 0x07}},
    {"write_abort_then_read", {0x05, 0x00, 0x02, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x06}, {0x05, 0x00, 0x07}},
    {"read_with_match", {0x05, 0x00, 0x01, 0x12, 0x01, 0x02, 0x03, 0x04}, {0x05, 0x00, 0x07}},
    {"no_transfers", {0x05, 0x00, 0x00}, {0x05, 0x00, 0x00}},
    {"block_read", {0x06, 0x00, 0x04, 0x00, 0x0F}, {0x06, 0x00, 0x00, 0x07}},
    {"block_write", {0x06, 0x00, 0x02, 0x00, 0x0D, 1, 2, 3, 4, 5, 6, 7, 8}, {0x06, 0x00, 0x00, 0x07}},
    {"write_abort", {0x08, 0x00, 0x1E, 0x00, 0x00, 0x00}, {0x08, 0xFF}},
};

class ProbeNoTargetTest : public ::testing::TestWithParam<NoTargetCase> {};

TEST_P(ProbeNoTargetTest, TransfersFindNoAcknowledge) {
    const NoTargetCase& c = GetParam();
    ProbeModel probe = probe_make(4096);
    Bytes request = {0x7F, 0x03, 0x02, 0x01};
    request.insert(request.end(), c.transfer.begin(), c.transfer.end());
    request.push_back(0x03);  // DAP_Disconnect
    ASSERT_EQ(probe_receive(probe, request.data(), request.size()), ProbeStatus::ok);
    Bytes expected = {0x7F, 0x03, 0x02, 0x01};
    expected.insert(expected.end(), c.answer.begin(), c.answer.end());
    expected.insert(expected.end(), {0x03, 0x00});
    EXPECT_EQ(reply_of(probe), expected);
    EXPECT_EQ(probe.port, 0);
}

INSTANTIATE_TEST_SUITE_P(NoTarget, ProbeNoTargetTest, ::testing::ValuesIn(no_target_cases),
                         ::testing::PrintToStringParamName());

TEST(ProbeModel, IdentityFollowsTheProbe) {
    ProbeModel probe = probe_make(4096);
    probe.identity.serial = "DAPSIM1002";
    const Bytes request = {0x00, 0x03};
    probe_receive(probe, request.data(), request.size());
    EXPECT_EQ(reply_of(probe), info_string("DAPSIM1002"));
}

INSTANTIATE_TEST_SUITE_P(Answers, ProbeAnswerTest, ::testing::ValuesIn(answer_cases),
                         testing::PrintToStringParamName());

TEST(ProbeModel, WriteThenReadReturnsTheBytesAndLogsBoth) {
    ProbeModel probe = probe_make();
    const Bytes write = {0x7F, 0x01, 0x95, 0x10, 0x00, 0x04, 0x1B, 0x02, 0xAB, 0xCD};
    const Bytes read = {0x7F, 0x01, 0x94, 0x11, 0x00, 0x04, 0x1B, 0x01};
    probe_receive(probe, write.data(), write.size());
    EXPECT_EQ(reply_of(probe), (Bytes{0x7F, 0x01, 0x95}));
    probe_receive(probe, read.data(), read.size());
    EXPECT_EQ(reply_of(probe), (Bytes{0x7F, 0x01, 0x94, 0xCD}));

    ASSERT_EQ(probe.log.size(), 2u);
    EXPECT_EQ(probe_log_line(probe.log[0]), "write 0x1b040010 2");
    EXPECT_EQ(probe_log_line(probe.log[1]), "read 0x1b040011 1");
    EXPECT_EQ(probe_written_memory(probe).size(), 0x12u);
}

// Each reply is its own IN transfer, in order; one too long for the read
// leaves its rest for the next read.
TEST(ProbeModel, RepliesQueueOneTransferEach) {
    ProbeModel probe = probe_make(4096);
    const Bytes finish = {0x7F, 0x01, 0x96};
    const Bytes info = {0x00, 0xFF};
    probe_receive(probe, finish.data(), finish.size());
    probe_receive(probe, info.data(), info.size());

    uint8_t buffer[2];
    size_t received = 0;
    EXPECT_EQ(probe_reply(probe, buffer, 2, &received), ProbeStatus::overflow);
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(reply_of(probe), (Bytes{0x96}));
    EXPECT_EQ(reply_of(probe), (Bytes{0x00, 0x02, 0x00, 0x02}));
    EXPECT_EQ(probe_reply(probe, buffer, 2, &received), ProbeStatus::no_reply);
}

TEST(ProbeModel, UnplugsOnceTheChosenCommandIsAnswered) {
    ProbeModel probe = probe_make(4096);
    probe.faults.unplug_from = 2;
    const Bytes finish = {0x7F, 0x01, 0x96};
    probe_receive(probe, finish.data(), finish.size());
    EXPECT_FALSE(probe.unplugged);
    EXPECT_EQ(reply_of(probe), (Bytes{0x7F, 0x01, 0x96}));
    EXPECT_TRUE(probe.unplugged);
    EXPECT_EQ(probe_receive(probe, finish.data(), finish.size()), ProbeStatus::unplugged);
    EXPECT_EQ(probe.log.size(), 1u);
}

// Gone before the first command: the host still finds the probe, and a
// reply queued before (a stale one) still leaves it; then the probe is gone.
TEST(ProbeModel, UnplugBeforeTheFirstCommandWaitsForTheQueuedReply) {
    for (const bool stale : {false, true}) {
        ProbeModel probe = probe_make(4096);
        probe.faults.unplug_from = 1;
        if (stale) probe_queue_stale_reply(probe);
        uint8_t buffer[64];
        size_t received = 0;
        const ProbeStatus first = stale ? ProbeStatus::ok : ProbeStatus::no_reply;
        const ProbeStatus then = stale ? ProbeStatus::unplugged : ProbeStatus::no_reply;
        EXPECT_EQ(probe_reply(probe, buffer, sizeof buffer, &received), first) << stale;
        EXPECT_EQ(probe_reply(probe, buffer, sizeof buffer, &received), then) << stale;
        const Bytes finish = {0x7F, 0x01, 0x96};
        EXPECT_EQ(probe_receive(probe, finish.data(), finish.size()), ProbeStatus::unplugged) << stale;
        EXPECT_TRUE(probe.log.empty());
    }
}

struct ShapeCase {
    const char* name;
    unsigned ProbeFaults::*fault;  // set to strike the second command
    Bytes reply;                   // to the second finish
};
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

const ShapeCase shape_cases[] = {
    {"short", &ProbeFaults::short_reply_at, {0x7F, 0x01}},
    {"long", &ProbeFaults::long_reply_at, {0x7F, 0x01, 0x96, 0xEE}},
    {"garbage", &ProbeFaults::garbage_reply_at, {0x80, 0xFE, 0x69}},
    {"empty", &ProbeFaults::empty_reply_at, {}},
};

class ProbeShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ProbeShapeTest, StrikesOnlyTheChosenCommand) {
    ProbeModel probe = probe_make(4096);
    probe.faults.*GetParam().fault = 2;
    const Bytes finish = {0x7F, 0x01, 0x96};
    for (int i = 0; i < 3; ++i) probe_receive(probe, finish.data(), finish.size());
    EXPECT_EQ(reply_of(probe), finish);
    EXPECT_EQ(reply_of(probe), GetParam().reply);
    EXPECT_EQ(reply_of(probe), finish);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ProbeShapeTest, ::testing::ValuesIn(shape_cases),
                         testing::PrintToStringParamName());

// A write of count bytes at the base, inside the envelope: 8 + count bytes.
Bytes write_request(size_t count) {
    Bytes request = {0x7F, 0x01, 0x95, 0x00, 0x00, 0x04, 0x1B, static_cast<uint8_t>(count)};
    for (size_t i = 0; i < count; ++i) request.push_back(static_cast<uint8_t>(i + 1));
    return request;
}

struct FramingCase {
    const char* name;
    UsbSpeed speed;
    size_t count;      // data bytes of the write
    bool zero_packet;  // the host ends a full last packet with a zero-length packet
    bool answered;
};

void PrintTo(const FramingCase& c, std::ostream* out) {
    *out << c.name;
}

// Full speed frames a request in 64-byte packets: one that ends on a full
// packet is only ended by a zero-length packet. At high speed every request
// fits one packet.
const FramingCase framing_cases[] = {
    {"high_128", UsbSpeed::high, 128, false, true},
    {"high_120", UsbSpeed::high, 120, false, true},
    {"full_128_ends_short", UsbSpeed::full, 128, false, true},
    {"full_120_without_zlp_hangs", UsbSpeed::full, 120, false, false},
    {"full_120_with_zlp", UsbSpeed::full, 120, true, true},
    {"full_56_without_zlp_hangs", UsbSpeed::full, 56, false, false},
    {"full_56_with_zlp", UsbSpeed::full, 56, true, true},
    {"full_55", UsbSpeed::full, 55, false, true},
    {"full_55_flag_adds_nothing", UsbSpeed::full, 55, true, true},
    {"low_128_without_zlp_hangs", UsbSpeed::low, 128, false, false},
    {"low_128_with_zlp", UsbSpeed::low, 128, true, true},
};

class ProbeFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ProbeFramingTest, RequestEndsAsTheFirmwareSeesIt) {
    const FramingCase& c = GetParam();
    ProbeModel probe = probe_make(4096);
    probe_set_speed(probe, c.speed);
    const Bytes request = write_request(c.count);
    ASSERT_EQ(probe_receive_transfer(probe, request.data(), request.size(), c.zero_packet), ProbeStatus::ok);
    EXPECT_EQ(probe.reply_pending, c.answered);
    EXPECT_EQ(probe.transfers, 1u);
    if (!c.answered) return;
    EXPECT_EQ(reply_of(probe), (Bytes{0x7F, 0x01, 0x95}));
    EXPECT_EQ(probe_written_memory(probe), Bytes(request.begin() + 8, request.end()));
    EXPECT_TRUE(probe.partial_request.empty());
}

INSTANTIATE_TEST_SUITE_P(Framing, ProbeFramingTest, ::testing::ValuesIn(framing_cases),
                         ::testing::PrintToStringParamName());

// Packet by packet, as a device stack that hands packets over: the request
// is served when its short packet arrives, and a request left open by a
// missing zero-length packet swallows the next one, as on a real probe.
TEST(ProbeModel, PacketsAssembleIntoRequests) {
    ProbeModel probe = probe_make(4096);
    probe_set_speed(probe, UsbSpeed::full);
    const Bytes request = write_request(100);  // 64 + 44
    EXPECT_EQ(probe_receive_packet(probe, request.data(), 64), ProbeStatus::ok);
    EXPECT_FALSE(probe.reply_pending);
    EXPECT_EQ(probe_receive_packet(probe, request.data() + 64, 44), ProbeStatus::ok);
    EXPECT_EQ(reply_of(probe), (Bytes{0x7F, 0x01, 0x95}));
    EXPECT_EQ(probe.transfers, 2u);  // one OUT, one IN

    const Bytes exact = write_request(56);
    probe_receive_transfer(probe, exact.data(), exact.size(), false);
    const Bytes finish = {0x7F, 0x01, 0x96};
    probe_receive_transfer(probe, finish.data(), finish.size(), false);
    EXPECT_EQ(probe.vendor_commands, 2u);  // the finish went into the open write
    EXPECT_EQ(probe.log.back().kind, ProbeCommandKind::write);
}

// A firmware's request buffer holds one DAP packet: a transfer that fills
// it ends there, however it is framed.
TEST(ProbeModel, FullBufferEndsATransfer) {
    ProbeModel probe = probe_make(4096);
    probe_set_speed(probe, UsbSpeed::full);
    Bytes request(PROBE_DAP_PACKET_SIZE, 0);
    request[0] = 0x00;
    request[1] = 0xFE;
    probe_receive_transfer(probe, request.data(), request.size(), false);
    EXPECT_TRUE(probe.reply_pending);
    EXPECT_TRUE(probe.partial_request.empty());
}

// A reply goes out in packets: an IN transfer of whole packets takes what
// fits and leaves the rest for the next one; one that ends inside a packet
// overflows.
TEST(ProbeModel, LongReplySplitsOnlyAtPacketBoundaries) {
    ProbeModel probe = probe_make(4096);
    probe_set_speed(probe, UsbSpeed::low);  // 8-byte packets
    const Bytes vendor = {0x00, 0x01};      // 9 bytes: 00 07 "dapsim" 00
    probe_receive_transfer(probe, vendor.data(), vendor.size(), true);
    uint8_t buffer[16];
    size_t received = 0;
    EXPECT_EQ(probe_reply(probe, buffer, 8, &received), ProbeStatus::ok);
    EXPECT_EQ(received, 8u);
    EXPECT_EQ(reply_of(probe), (Bytes{0x00}));

    probe_receive_transfer(probe, vendor.data(), vendor.size(), true);
    EXPECT_EQ(probe_reply(probe, buffer, 5, &received), ProbeStatus::overflow);
    EXPECT_EQ(received, 5u);
}

// After an interrupted run the probe still holds the last write's reply; it
// is read first, and the next request's reply queues behind it.
TEST(ProbeModel, StaleReplyIsReadFirst) {
    ProbeModel probe = probe_make(4096);
    probe_queue_stale_reply(probe);
    const Bytes finish = {0x7F, 0x01, 0x96};
    probe_receive(probe, finish.data(), finish.size());
    EXPECT_EQ(reply_of(probe), (Bytes{0x7F, 0x01, 0x95}));
    EXPECT_EQ(reply_of(probe), finish);
    EXPECT_EQ(probe.vendor_commands, 1u);
    EXPECT_TRUE(probe.log.size() == 1 && probe.log[0].kind == ProbeCommandKind::finish);
}

// A firmware built without some commands answers each DAP_Invalid in its
// place, having taken its command byte only; it serves nothing of it and
// counts it as no vendor command, and the log names the byte.
struct LackingCase {
    const char* name;
    Bytes lacking;  // faults.invalid_commands
    Bytes request;
    Bytes reply;
    std::vector<std::string> log;
    Bytes memory;  // written
};
void PrintTo(const LackingCase& c, std::ostream* out) { *out << c.name; }

const LackingCase lacking_cases[] = {
    {"write", {0x95}, write_request(4), {0x7F, 0x01, 0xFF}, {"invalid 0x95"}, {}},
    // No data follows, however much the read asked for.
    {"read", {0x94}, {0x7F, 0x01, 0x94, 0x00, 0x00, 0x04, 0x1B, 0x80}, {0x7F, 0x01, 0xFF}, {"invalid 0x94"}, {}},
    {"finish", {0x96}, {0x7F, 0x01, 0x96}, {0x7F, 0x01, 0xFF}, {"invalid 0x96"}, {}},
    {"others_still_served", {0x96, 0x94}, write_request(2), {0x7F, 0x01, 0x95}, {"write 0x1b040000 2"}, {1, 2}},
    {"bare_command", {0x95}, {0x95, 0x00, 0x00, 0x04, 0x1B, 0x01, 0xAA}, {0xFF}, {"invalid 0x95"}, {}},
    {"second_in_envelope", {0x96}, {0x7F, 0x02, 0x00, 0xFE, 0x96}, {0x7F, 0x02, 0x00, 0x01, 0x01, 0xFF},
     {"invalid 0x96"}, {}},
    // The envelope goes on at the byte after the one lacked.
    {"then_a_block", {0x00}, {0x7F, 0x02, 0x00, 0x95, 0x00, 0x00, 0x04, 0x1B, 0x01, 0xAB},
     {0x7F, 0x02, 0xFF, 0x95}, {"invalid 0x00", "write 0x1b040000 1"}, {0xAB}},
    {"the_envelope_itself", {0x7F}, {0x7F, 0x01, 0x96}, {0xFF}, {"invalid 0x7f"}, {}},
};

class ProbeLackingTest : public ::testing::TestWithParam<LackingCase> {};

TEST_P(ProbeLackingTest, AnswersDapInvalidForWhatItLacks) {
    const LackingCase& c = GetParam();
    ProbeModel probe = probe_make(4096);
    probe.faults.invalid_commands = c.lacking;
    ASSERT_EQ(probe_receive(probe, c.request.data(), c.request.size()), ProbeStatus::ok);
    EXPECT_EQ(reply_of(probe), c.reply);
    std::vector<std::string> log;
    for (const ProbeCommand& command : probe.log) log.push_back(probe_log_line(command));
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(probe_written_memory(probe), c.memory);
    EXPECT_EQ(probe.vendor_commands, c.memory.size() != 0 ? 1u : 0u);
    EXPECT_EQ(probe.rejected, 0u);
    EXPECT_FALSE(probe.reply_pending);
}

INSTANTIATE_TEST_SUITE_P(Lacking, ProbeLackingTest, ::testing::ValuesIn(lacking_cases),
                         ::testing::PrintToStringParamName());

// How the harnesses' options name a command byte.
TEST(ProbeModel, CommandBytesAreReadInHexOrDecimal) {
    const struct {
        const char* text;
        bool good;
        uint8_t value;
    } cases[] = {
        {"0x95", true, 0x95}, {"0X96", true, 0x96}, {"148", true, 0x94}, {"0", true, 0},  {"0xff", true, 0xFF},
        {"255", true, 0xFF},  {"0x100", false, 0},  {"256", false, 0},   {"", false, 0},  {"-1", false, 0},
        {" 0x95", false, 0},  {"+1", false, 0},     {"0x", false, 0},    {"95h", false, 0}, {"0x95 ", false, 0},
    };
    for (const auto& c : cases) {
        uint8_t value = 0xEE;
        EXPECT_EQ(parse_command_byte(c.text, &value), c.good) << '"' << c.text << '"';
        EXPECT_EQ(value, c.good ? c.value : 0xEE) << c.text;
    }
}

}  // namespace

namespace {

// A firmware that hangs after the first command: it still takes requests,
// stores the writes and logs the commands, but answers nothing, not even
// the standard commands after it.
TEST(ProbeModel, MutedFirmwareServesButNeverAnswers) {
    ProbeModel probe = probe_make(4096);
    probe.faults.mute_from = 2;
    const Bytes write = write_request(4);
    const Bytes info = {0x00, 0xFF};
    probe_receive(probe, write.data(), write.size());
    EXPECT_EQ(reply_of(probe), (Bytes{0x7F, 0x01, 0x95}));
    probe_receive(probe, write.data(), write.size());
    probe_receive(probe, info.data(), info.size());
    const Bytes finish = {0x7F, 0x01, 0x96};
    probe_receive(probe, finish.data(), finish.size());

    EXPECT_FALSE(probe.reply_pending);
    uint8_t buffer[8];
    size_t received = 0;
    EXPECT_EQ(probe_reply(probe, buffer, sizeof buffer, &received), ProbeStatus::no_reply);
    ASSERT_EQ(probe.log.size(), 3u);
    EXPECT_EQ(probe.log[2].kind, ProbeCommandKind::finish);
    EXPECT_EQ(probe_written_memory(probe), (Bytes{1, 2, 3, 4}));
}

struct DelayCase {
    const char* name;
    unsigned delay_at;              // reply_delay_at; reply_delay_ms is 700
    std::vector<unsigned> delays;   // of the replies to: write, info, write, finish
};
void PrintTo(const DelayCase& c, std::ostream* out) { *out << c.name; }

// Only replies to vendor commands come late; the standard ones (what a
// host asks before it loads) are answered at once.
const DelayCase delay_cases[] = {
    {"every_vendor_reply", 0, {700, 0, 700, 700}},
    {"second_vendor_command", 2, {0, 0, 700, 0}},
    {"the_finish", 3, {0, 0, 0, 700}},
    {"past_the_last", 4, {0, 0, 0, 0}},
};

class ProbeDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(ProbeDelayTest, EachReplyIsDueItsOwnDelayAfterItsRequest) {
    using std::chrono::milliseconds;
    constexpr milliseconds TAKEN{1000};  // when the requests arrive, on the transport's clock
    ProbeModel probe = probe_make(4096);
    probe.faults.reply_delay_ms = 700;
    probe.faults.reply_delay_at = GetParam().delay_at;
    probe.now = TAKEN;
    const Bytes requests[] = {write_request(4), {0x00, 0xFF}, write_request(2), {0x7F, 0x01, 0x96}};
    for (const Bytes& request : requests) probe_receive(probe, request.data(), request.size());
    for (const unsigned delay : GetParam().delays) {
        const milliseconds due = TAKEN + milliseconds(delay);
        EXPECT_EQ(probe_reply_due(probe), due);
        if (probe.now < due) {
            probe.now = due - milliseconds(1);
            uint8_t buffer[512];
            size_t received = 0;
            EXPECT_EQ(probe_reply(probe, buffer, sizeof buffer, &received), ProbeStatus::no_reply)
                << "a reply is not there before it is due";
            probe.now = due;
        }
        reply_of(probe);
    }
    EXPECT_EQ(probe_reply_due(probe), ProbeTime{});
}

INSTANTIATE_TEST_SUITE_P(Delays, ProbeDelayTest, ::testing::ValuesIn(delay_cases),
                         ::testing::PrintToStringParamName());

// A late reply read in pieces keeps its delay until the last piece is
// read; a discarded one hands the head to the next reply and its delay.
TEST(ProbeModel, DelayStaysWithItsReply) {
    ProbeModel probe = probe_make(4096);
    probe_set_speed(probe, UsbSpeed::low);  // 8-byte packets
    probe.faults.reply_delay_ms = 300;
    probe.faults.reply_delay_at = 1;
    const Bytes read = {0x7F, 0x01, 0x94, 0x00, 0x00, 0x04, 0x1B, 0x0C};  // a 15-byte reply
    const Bytes finish = {0x7F, 0x01, 0x96};
    probe_receive_transfer(probe, read.data(), read.size(), true);
    probe.faults.reply_delay_ms = 500;
    probe.faults.reply_delay_at = 2;
    probe_receive_transfer(probe, finish.data(), finish.size(), true);
    probe_receive_transfer(probe, finish.data(), finish.size(), true);

    uint8_t buffer[8];
    size_t received = 0;
    probe.now = std::chrono::milliseconds(300);
    ASSERT_EQ(probe_reply(probe, buffer, 8, &received), ProbeStatus::ok);
    EXPECT_EQ(probe_reply_due(probe), std::chrono::milliseconds(300));
    EXPECT_EQ(reply_of(probe).size(), 7u);
    EXPECT_EQ(probe_reply_due(probe), std::chrono::milliseconds(500));
    probe_discard_reply(probe);
    EXPECT_EQ(probe_reply_due(probe), ProbeTime{});
    EXPECT_EQ(reply_of(probe), finish);
}

// The host gave up on a late reply (its read timed out): the reply stays in
// the probe, and the next run's drain takes it before that run's first
// request, whose own reply then comes in turn.
TEST(ProbeModel, LateReplyStaysQueuedForTheNextRead) {
    ProbeModel probe = probe_make(4096);
    probe.faults.reply_delay_ms = 61000;
    probe.faults.reply_delay_at = 1;
    const Bytes finish = {0x7F, 0x01, 0x96};
    probe_receive(probe, finish.data(), finish.size());
    EXPECT_EQ(probe_reply_due(probe), std::chrono::milliseconds(61000));

    probe.now = std::chrono::milliseconds(90000);  // the next run
    EXPECT_EQ(reply_of(probe), finish);  // the drain
    EXPECT_FALSE(probe.reply_pending);
    const Bytes info = {0x00, 0xFF};
    probe_receive(probe, info.data(), info.size());
    EXPECT_EQ(probe_reply_due(probe), probe.now) << "a reply without a delay is due at once";
    EXPECT_EQ(reply_of(probe), (Bytes{0x00, 0x02, 0x00, 0x02}));
}

}  // namespace
