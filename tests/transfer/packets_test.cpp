// The three vendor exchanges, checked on the bytes that reach the fake
// WinUSB pipes and on what the probe model did with them.
#include <array>
#include <functional>

#include "tests/transfer/transfer_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One exchange; destination is a 128-byte buffer for a read.
using ExchangeRun = std::function<Exchange(WINUSB_INTERFACE_HANDLE, const PipePair&, UCHAR* destination)>;

// The request is compared byte for byte. The reply length is what the exchange must ask of the IN
// pipe: three echoed bytes plus the data of a read, so 131 for 128 bytes, 4 for one byte, and 3
// for a write or the finish.
struct PacketCase {
    const char* name;
    ExchangeRun exchange;
    Bytes request;
    uint32_t reply_length;
    const char* log_line;
    ULONG reply_limit_ms;  // the IN pipe's limit the exchange sets first (0: it keeps the pipe's)
};
// The suite takes its test names from this output through PrintToStringParamName, so each case's
// name must be unique and made of letters, digits and underscores.
void PrintTo(const PacketCase& c, std::ostream* out) { *out << c.name; }

const UCHAR ABC[] = {0xAA, 0xBB, 0xCC};

// Each byte equals its own index, so data that is shifted, swapped or cut short on the way to the
// pipe no longer matches the expected request.
constexpr std::array<UCHAR, CHUNK_SIZE> counting_bytes() {
    std::array<UCHAR, CHUNK_SIZE> bytes{};
    for (int i = 0; i < CHUNK_SIZE; ++i) bytes[static_cast<size_t>(i)] = static_cast<UCHAR>(i);
    return bytes;
}
// Being a compile-time constant, this is ready before packet_cases is filled at start-up, which
// calls write_request_128 and so reads it.
constexpr std::array<UCHAR, CHUNK_SIZE> COUNTING = counting_bytes();

// Eight header bytes come before the data: the envelope 0x7F 0x01, the command 0x95, the address
// with its low byte first (80 00 04 1B is 0x1B040080) and the count 0x80, which is 128. The whole
// request is 136 bytes long.
Bytes write_request_128() {
    Bytes request = {0x7F, 0x01, 0x95, 0x80, 0x00, 0x04, 0x1B, 0x80};
    request.insert(request.end(), COUNTING.begin(), COUNTING.end());
    return request;
}

// The addresses differ on purpose in their low byte: 0x1B0400FF must go out as FF 00 04 1B, which
// a reversed or truncated address would not give. A limit of 0 in the last column means that no
// pipe policy call may be made.
const PacketCase packet_cases[] = {
    {"read_128_at_load_address",
     [](auto iface, auto& pipes, UCHAR* d) { return read_block(iface, pipes, LOAD_ADDRESS, 128, d); },
     {0x7F, 0x01, 0x94, 0x00, 0x00, 0x04, 0x1B, 0x80}, 131, "read 0x1b040000 128", 0},
    {"read_1_at_odd_address",
     [](auto iface, auto& pipes, UCHAR* d) { return read_block(iface, pipes, 0x1B0400FFu, 1, d); },
     {0x7F, 0x01, 0x94, 0xFF, 0x00, 0x04, 0x1B, 0x01}, 4, "read 0x1b0400ff 1", 0},
    {"write_three_bytes",
     [](auto iface, auto& pipes, UCHAR*) { return write_block(iface, pipes, LOAD_ADDRESS, 3, ABC); },
     {0x7F, 0x01, 0x95, 0x00, 0x00, 0x04, 0x1B, 0x03, 0xAA, 0xBB, 0xCC}, 3, "write 0x1b040000 3", 0},
    {"write_full_chunk",
     [](auto iface, auto& pipes, UCHAR*) {
         return write_block(iface, pipes, LOAD_ADDRESS + 128, 128, COUNTING.data());
     },
     write_request_128(), 3, "write 0x1b040080 128", 0},
    // What the firmware does on the finish may take long: its reply has the longer limit.
    {"finish", [](auto iface, auto& pipes, UCHAR*) { return finish_download(iface, pipes); }, {0x7F, 0x01, 0x96},
     3, "finish", FINISH_TIME_LIMIT_MS},
};

class PacketTest : public TransferTest, public ::testing::WithParamInterface<PacketCase> {};

// Runs the exchange once against a working probe, then reads the fake platform's call record in
// order: the time limit if the case has one, one write, one read. The model's log and its count of
// rejected commands then show that the probe understood the request too.
TEST_P(PacketTest, SendsTheRequestAndAsksForTheWholeReply) {
    const PacketCase& c = GetParam();
    UCHAR destination[CHUNK_SIZE];
    EXPECT_EQ(c.exchange(iface, pipes, destination), Exchange::done);

    std::vector<FakeCall> calls = fake_calls();
    if (c.reply_limit_ms != 0) {
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].function, "WinUsb_SetPipePolicy");
        EXPECT_EQ(calls[0].pipe, 0x81);
        EXPECT_EQ(calls[0].index, PIPE_TRANSFER_TIMEOUT);
        // A local copy gives the value an address, so that its bytes in memory can be compared
        // with those handed to the policy call.
        const ULONG limit = c.reply_limit_ms;
        EXPECT_EQ(calls[0].bytes, Bytes(reinterpret_cast<const uint8_t*>(&limit),
                                        reinterpret_cast<const uint8_t*>(&limit) + sizeof limit));
        // Dropping the policy call lets the checks below use the same indexes for all cases. When
        // a case expects no limit nothing is dropped, and a stray policy call makes the size check
        // fail.
        calls.erase(calls.begin());
    }
    // This has to be an ASSERT, since the lines after it index both calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "WinUsb_WritePipe");
    EXPECT_EQ(calls[0].pipe, 0x01);
    EXPECT_EQ(calls[0].bytes, c.request);
    EXPECT_FALSE(calls[0].overlapped);
    EXPECT_EQ(calls[1].function, "WinUsb_ReadPipe");
    EXPECT_EQ(calls[1].pipe, 0x81);
    EXPECT_EQ(calls[1].length, c.reply_length);
    EXPECT_FALSE(calls[1].overlapped);
    EXPECT_EQ(log_lines(), std::vector<std::string>{c.log_line});
    EXPECT_EQ(probe().rejected, 0u);
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketTest, ::testing::ValuesIn(packet_cases),
                         testing::PrintToStringParamName());

// Starting two bytes into the filled memory makes the expected data 0x12, 0x13, 0x14. Had the
// three echoed bytes been copied along, the first byte would be 0x7F. The 0xCC filler does not
// occur in the memory, so an overrun shows in the fourth byte.
TEST_F(TransferTest, ReadCopiesOnlyTheBytesAskedForFromAfterTheEcho) {
    fill_memory({0x10, 0x11, 0x12, 0x13, 0x14, 0x15});
    UCHAR destination[CHUNK_SIZE];
    std::fill(std::begin(destination), std::end(destination), 0xCC);

    ASSERT_EQ(read_block(iface, pipes, LOAD_ADDRESS + 2, 3, destination), Exchange::done);
    EXPECT_EQ(destination[0], 0x12);
    EXPECT_EQ(destination[1], 0x13);
    EXPECT_EQ(destination[2], 0x14);
    EXPECT_EQ(destination[3], 0xCC);  // beyond the count: untouched
}

// Writing at offset 5 leaves five untouched zero bytes before the data, so a wrong address moves
// the three bytes within the compared memory.
TEST_F(TransferTest, WriteStoresTheDataInTargetMemory) {
    ASSERT_EQ(write_block(iface, pipes, LOAD_ADDRESS + 5, 3, ABC), Exchange::done);
    EXPECT_EQ(probe_written_memory(probe()), (Bytes{0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
}

// How an exchange ends when something goes wrong on the way.
struct ExchangeFault {
    const char* name;
    std::function<void(ProbeModel&)> arrange;
    bool reads;        // the reply is read at all
    Exchange outcome;  // only a transfer that ran out of time is a time-out
};
// Used for the parameter's text in failure messages only; the test names come from the lambda
// given to the suite.
void PrintTo(const ExchangeFault& c, std::ostream* out) { *out << c.name; }

constexpr Exchange FAILED = Exchange::failed;
constexpr Exchange TIMED_OUT = Exchange::timed_out;
constexpr Exchange NOT_IMPLEMENTED = Exchange::not_implemented;

// The numbers count different things. fake_fail_call takes the nth call of the named function,
// while fail_transfer counts transfers in both directions, so 1 is the request and 2 its reply.
// The last fault lists all three command bytes, so that it strikes whichever exchange it is paired
// with.
const ExchangeFault exchange_faults[] = {
    {"write_pipe_fails", [](ProbeModel&) { fake_fail_call("WinUsb_WritePipe", 1, ERROR_GEN_FAILURE); }, false, FAILED},
    {"write_pipe_sends_nothing", [](ProbeModel&) { fake_fail_call("WinUsb_WritePipe", 1, 0); }, false, FAILED},
    {"write_pipe_times_out", [](ProbeModel&) { fake_fail_call("WinUsb_WritePipe", 1, ERROR_SEM_TIMEOUT); }, false,
     TIMED_OUT},
    {"request_transfer_fails", [](ProbeModel& p) { p.faults.fail_transfer = 1; }, false, FAILED},
    {"probe_unplugged", [](ProbeModel& p) { p.unplugged = true; }, false, FAILED},
    {"read_pipe_fails", [](ProbeModel&) { fake_fail_call("WinUsb_ReadPipe", 1, ERROR_GEN_FAILURE); }, true, FAILED},
    {"reply_transfer_fails", [](ProbeModel& p) { p.faults.fail_transfer = 2; }, true, FAILED},
    {"reply_one_byte_short", [](ProbeModel& p) { p.faults.short_reply_at = 1; }, true, FAILED},
    {"reply_empty", [](ProbeModel& p) { p.faults.empty_reply_at = 1; }, true, FAILED},
    {"no_reply", [](ProbeModel& p) { p.faults.no_reply_at = 1; }, true, TIMED_OUT},
    {"probe_muted", [](ProbeModel& p) { p.faults.mute_from = 1; }, true, TIMED_OUT},
    {"reply_garbled", [](ProbeModel& p) { p.faults.garbage_reply_at = 1; }, true, FAILED},
    {"firmware_lacks_the_command", [](ProbeModel& p) { p.faults.invalid_commands = {0x94, 0x95, 0x96}; }, true,
     NOT_IMPLEMENTED},
};

struct ExchangeKind {
    const char* name;
    ExchangeRun run;
};
void PrintTo(const ExchangeKind& c, std::ostream* out) { *out << c.name; }

// InvalidReply picks its exchange by position here (0 read, 1 write, 2 finish), so reordering
// these entries would send the forged replies to the wrong command.
const ExchangeKind exchanges[] = {
    {"read", [](auto iface, auto& pipes, UCHAR* d) { return read_block(iface, pipes, LOAD_ADDRESS, 128, d); }},
    {"write", [](auto iface, auto& pipes, UCHAR*) { return write_block(iface, pipes, LOAD_ADDRESS, 3, ABC); }},
    {"finish", [](auto iface, auto& pipes, UCHAR*) { return finish_download(iface, pipes); }},
};

class ExchangeFaultTest : public TransferTest,
                          public ::testing::WithParamInterface<std::tuple<ExchangeFault, ExchangeKind>> {};

// Pairs each fault with each exchange. The memory holds 0x5A and the buffer 0xCC, so even one byte
// copied from a failed read lowers the final count. Write and finish never receive the buffer, so
// for them that check holds by itself. The single write call shows that a failed exchange is not
// retried.
TEST_P(ExchangeFaultTest, ReportsFailureAndLeavesTheDestinationAlone) {
    const auto& [fault, exchange] = GetParam();
    fill_memory(Bytes(128, 0x5A));
    fault.arrange(probe());
    UCHAR destination[CHUNK_SIZE];
    std::fill(std::begin(destination), std::end(destination), 0xCC);

    EXPECT_EQ(exchange.run(iface, pipes, destination), fault.outcome);
    EXPECT_EQ(fake_call_count("WinUsb_WritePipe"), 1u);
    EXPECT_EQ(fake_call_count("WinUsb_ReadPipe"), fault.reads ? 1u : 0u);
    EXPECT_EQ(std::count(std::begin(destination), std::end(destination), 0xCC), CHUNK_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Faults, ExchangeFaultTest,
                         ::testing::Combine(::testing::ValuesIn(exchange_faults), ::testing::ValuesIn(exchanges)),
                         [](const auto& info) {
                             // The exchange comes first, as in read_no_reply, so a test filter can
                             // select one exchange with all its faults.
                             return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
                         });

// Only the envelope with DAP_Invalid in the command's place and nothing
// after it says that the firmware lacks the command; any other reply that
// does not echo the envelope and the command is a failed exchange.
struct InvalidReply {
    const char* name;
    size_t exchange;  // index into exchanges[]
    Bytes reply;      // the probe's whole answer, forged
    Exchange outcome;
};
void PrintTo(const InvalidReply& c, std::ostream* out) { *out << c.name; }

// Makes 131 bytes, exactly the length of a good reply to a read of 128, so that only the wrong
// command byte can give it away.
Bytes invalid_then_data() {
    Bytes reply = {0x7F, 0x01, 0xFF};
    reply.resize(3 + CHUNK_SIZE, 0x5A);
    return reply;
}

// For a write or the finish the three-byte answer is as long as a good reply, but for a read of
// 128 it is 128 bytes short. Length alone therefore cannot decide, and both must come out as
// NOT_IMPLEMENTED. The failing cases each change one thing: extra bytes, a missing or different
// envelope, or no command byte.
const InvalidReply invalid_replies[] = {
    {"read_of_128", 0, {0x7F, 0x01, 0xFF}, NOT_IMPLEMENTED},
    {"write", 1, {0x7F, 0x01, 0xFF}, NOT_IMPLEMENTED},
    {"finish", 2, {0x7F, 0x01, 0xFF}, NOT_IMPLEMENTED},
    // A read reply of full length is data, and this one's echo is wrong.
    {"read_with_data_after_it", 0, invalid_then_data(), FAILED},
    {"read_with_a_byte_after_it", 0, {0x7F, 0x01, 0xFF, 0x00}, FAILED},
    {"write_outside_the_envelope", 1, {0xFF}, FAILED},
    {"write_in_an_envelope_of_two", 1, {0x7F, 0x02, 0xFF}, FAILED},
    {"finish_without_the_envelope", 2, {0x00, 0x01, 0xFF}, FAILED},
    {"finish_envelope_alone", 2, {0x7F, 0x01}, FAILED},
};

class InvalidReplyTest : public TransferTest, public ::testing::WithParamInterface<InvalidReply> {};

// The forged bytes replace the reply to the first command, which is the only one sent here.
// Whatever the outcome, none of them may reach the destination.
TEST_P(InvalidReplyTest, OnlyTheEnvelopedDapInvalidSaysTheCommandIsMissing) {
    const InvalidReply& c = GetParam();
    probe().faults.forged_reply_at = 1;
    probe().faults.forged_reply = c.reply;
    UCHAR destination[CHUNK_SIZE];
    std::fill(std::begin(destination), std::end(destination), 0xCC);

    EXPECT_EQ(exchanges[c.exchange].run(iface, pipes, destination), c.outcome);
    EXPECT_EQ(std::count(std::begin(destination), std::end(destination), 0xCC), CHUNK_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Replies, InvalidReplyTest, ::testing::ValuesIn(invalid_replies),
                         testing::PrintToStringParamName());

// A whole reply that does not echo the envelope and the command is not the
// answer to this request. A probe that refuses a write (here: outside its
// memory) leaves the command's answer out; taken for success, that would
// let the finish follow an incomplete image.
TEST_F(TransferTest, WriteTheProbeRefusedFails) {
    // The address lies 0x100 below the model's memory. The one read call shows that the reply was
    // fetched, so the failure comes from what it says and not from the transfer.
    EXPECT_EQ(write_block(iface, pipes, PROBE_MEMORY_BASE - 0x100, 3, ABC), Exchange::failed);
    EXPECT_EQ(probe().rejected, 1u);
    EXPECT_EQ(fake_call_count("WinUsb_ReadPipe"), 1u);
}

TEST_F(TransferTest, UnopenedInterfaceFailsEveryExchangeWithoutAPlatformCall) {
    // The pipes stay the fixture's valid ones, so the handle alone is the reason for each refusal.
    const WINUSB_INTERFACE_HANDLE unopened = invalid_interface_handle();
    UCHAR destination[CHUNK_SIZE] = {};
    SetLastError(ERROR_SEM_TIMEOUT);  // an earlier call's time-out is not this exchange's
    EXPECT_EQ(read_block(unopened, pipes, LOAD_ADDRESS, 128, destination), Exchange::failed);
    EXPECT_EQ(write_block(unopened, pipes, LOAD_ADDRESS, 3, ABC), Exchange::failed);
    EXPECT_EQ(finish_download(unopened, pipes), Exchange::failed);

    // The two pipe helpers must refuse the handle themselves, not rely on the exchanges above them
    // to do it.
    ULONG length = 3;
    EXPECT_FALSE(pipe_write(unopened, &pipes.out, &length, ABC));
    EXPECT_FALSE(pipe_read(unopened, &pipes.in, 3, destination));
    EXPECT_TRUE(fake_calls().empty());
}

// Tries the nearest counts on either side of the allowed range, -1 and 129. The buffer is two
// chunks long, so a copy of 129 bytes would still stay inside it and show up as a failed check,
// not as memory damage.
TEST_F(TransferTest, CountOutsideOneChunkIsRefusedWithoutAPlatformCall) {
    UCHAR bytes[2 * CHUNK_SIZE] = {};
    for (int count : {-1, CHUNK_SIZE + 1}) {
        EXPECT_EQ(read_block(iface, pipes, LOAD_ADDRESS, count, bytes), Exchange::failed) << count;
        EXPECT_EQ(write_block(iface, pipes, LOAD_ADDRESS, count, bytes), Exchange::failed) << count;
    }
    EXPECT_TRUE(fake_calls().empty());
}

// The length goes in as the bytes to send and comes back as the bytes sent. The eight header bytes
// and the 128 zero data bytes that the count 0x80 announces make 136.
TEST_F(TransferTest, WriteReportsTheCountThePlatformSent) {
    UCHAR request[136] = {0x7F, 0x01, 0x95, 0x00, 0x00, 0x04, 0x1B, 0x80};
    ULONG length = sizeof request;
    ASSERT_TRUE(pipe_write(iface, &pipes.out, &length, request));
    EXPECT_EQ(length, 136u);
}

}  // namespace
