// The emulated firmware on its own: the answers a CMSIS-DAP firmware gives,
// the vendor commands' effects, and how replies queue and faults strike.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

const AnswerCase answer_cases[] = {
    {"packet_size", {0x00, 0xFF}, {0x00, 0x02, 0x00, 0x02}, 0},
    {"protocol_version", {0x00, 0x04}, {0x00, 0x06, '2', '.', '1', '.', '1', 0x00}, 0},
    {"unknown_info_item", {0x00, 0x42}, {0x00, 0x00}, 0},
    {"unknown_command", {0x05, 0x00}, {0xFF}, 0},
    {"bare_finish", {0x96}, {0x96}, 0},
    {"envelope_of_two", {0x7F, 0x02, 0x00, 0xFE, 0x96}, {0x7F, 0x02, 0x00, 0x01, 0x01, 0x96}, 0},
    {"unknown_command_in_envelope", {0x7F, 0x01, 0x7E}, {0x7F, 0x01, 0xFF}, 0},
    {"read_inside_memory", {0x7F, 0x01, 0x94, 0x00, 0x00, 0x04, 0x1B, 0x02}, {0x7F, 0x01, 0x94, 0x00, 0x00}, 0},
    {"read_below_memory", {0x7F, 0x01, 0x94, 0xFF, 0xFF, 0x03, 0x1B, 0x02}, {0x7F, 0x01, 0xFF}, 1},
    {"read_past_memory_end", {0x7F, 0x01, 0x94, 0xFF, 0x0F, 0x04, 0x1B, 0x02}, {0x7F, 0x01, 0xFF}, 1},
    {"write_missing_data", {0x7F, 0x01, 0x95, 0x00, 0x00, 0x04, 0x1B, 0x03, 0xAA}, {0x7F, 0x01, 0xFF}, 1},
    {"write_missing_header", {0x7F, 0x01, 0x95, 0x00, 0x00}, {0x7F, 0x01, 0xFF}, 1},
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
    probe.faults.unplug_after = 1;
    const Bytes finish = {0x7F, 0x01, 0x96};
    probe_receive(probe, finish.data(), finish.size());
    EXPECT_FALSE(probe.unplugged);
    EXPECT_EQ(reply_of(probe), (Bytes{0x7F, 0x01, 0x96}));
    EXPECT_TRUE(probe.unplugged);
    EXPECT_EQ(probe_receive(probe, finish.data(), finish.size()), ProbeStatus::unplugged);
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

}  // namespace
