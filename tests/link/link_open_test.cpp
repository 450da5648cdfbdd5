// Link opening over the fake platform: binding WinUSB, the speed report,
// and the pipe walk over endpoints 0 and 1 with what each prints and fills.
#include "link/hints.h"
#include "link/link.h"
#include "tests/support/fake_platform_fixture.h"

namespace {

// Most tests here follow one path: open_interface adds a probe, opens its device path and binds it
// with open_link, then the query under test runs inside console_of, so its printed text can be
// compared exactly. Failures are injected with fake_fail_call before the call they are to hit. The
// test frees the interface itself, and TearDown closes the device after that.
class LinkOpen : public FakePlatformTest {
protected:
    // Adds the probe and opens its device path, as discovery would.
    HANDLE open_device(const FakeProbeConfig& probe) {
        fake_add_probe(probe);
        HANDLE device = CreateFileW(probe.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void
        // and this one returns the handle.
        EXPECT_NE(device, INVALID_HANDLE_VALUE);
        return device;
    }

    // Opens the link to a probe; the test owns the handles afterwards.
    WINUSB_INTERFACE_HANDLE open_interface(const FakeProbeConfig& probe) {
        // Kept in the member so that TearDown can close it. Call this once per test: a second call
        // would overwrite the first handle and leave it open.
        device_ = open_device(probe);
        InterfaceOwner bound;
        EXPECT_TRUE(open_link(device_, &bound));
        const WINUSB_INTERFACE_HANDLE iface = bound.handle;
        // Takes the handle out of the local owner before it goes out of scope; from here the test
        // must call WinUsb_Free on the returned handle.
        bound.handle = invalid_interface_handle();
        return iface;
    }

    // The device handle came from the fake platform, so it is closed before the base class resets
    // that platform. Tests that open no device leave device_ invalid and skip the close.
    void TearDown() override {
        if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
        FakePlatformTest::TearDown();
    }

    HANDLE device_ = INVALID_HANDLE_VALUE;
};

TEST_F(LinkOpen, UnopenedDeviceFailsSilentlyWithoutBinding) {
    InterfaceOwner iface;
    const std::string console = console_of([&] { EXPECT_FALSE(open_link(INVALID_HANDLE_VALUE, &iface)); });
    EXPECT_EQ(console, "");
    EXPECT_EQ(fake_call_count("WinUsb_Initialize"), 0u);
    EXPECT_EQ(iface.handle, invalid_interface_handle());
}

TEST_F(LinkOpen, InitializeFailureIsReportedWithItsCodeAndTheLineEnd) {
    device_ = open_device({});
    // The 1 selects the first WinUsb_Initialize call. ERROR_BUSY is 170, the number expected in
    // the printed line.
    fake_fail_call("WinUsb_Initialize", 1, ERROR_BUSY);
    InterfaceOwner iface;
    const std::string console = console_of([&] { EXPECT_FALSE(open_link(device_, &iface)); });
    // What follows the full stop depends on the error code, so it comes from
    // initialize_failure_end instead of being spelled out here.
    EXPECT_EQ(console, std::string("WinUsb_Initialize Error 170.") + initialize_failure_end(ERROR_BUSY));
    EXPECT_EQ(fake_open_interfaces(), 0u);
}

// WinUSB reports 1 for full speed or lower and 3 for high speed or higher;
// the line for 1 says full speed, as no v2 probe runs at low speed.
struct SpeedCase {
    // Becomes the last part of the test name through PrintTo, so it must be unique in the suite
    // and use only letters, digits and underscores.
    const char* name;
    FakeBusSpeed bus;
    UCHAR reported;
    std::string line;
};
// PrintToStringParamName prints the parameter through this overload, giving names such as
// BusSpeeds/Speed.PrintsTheSpeedLine/low.
void PrintTo(const SpeedCase& c, std::ostream* out) { *out << c.name; }

class Speed : public LinkOpen, public testing::WithParamInterface<SpeedCase> {};

TEST_P(Speed, PrintsTheSpeedLine) {
    FakeProbeConfig probe;
    probe.bus_speed = GetParam().bus;
    WINUSB_INTERFACE_HANDLE iface = open_interface(probe);
    UCHAR speed = 0;
    const std::string console = console_of([&] { EXPECT_TRUE(query_speed(iface, &speed)); });
    EXPECT_EQ(console, GetParam().line);
    EXPECT_EQ(speed, GetParam().reported);
    const auto queries = fake_calls_of("WinUsb_QueryDeviceInformation");
    // ASSERT, so that an empty list stops the test before queries[0] is read.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].index, DEVICE_SPEED);
    // The buffer length passed to WinUSB is one byte, the size of the UCHAR that receives the
    // speed.
    EXPECT_EQ(queries[0].length, 1u);
    WinUsb_Free(iface);
}

INSTANTIATE_TEST_SUITE_P(
    BusSpeeds, Speed,
    testing::Values(SpeedCase{"low", FakeBusSpeed::low, 1, "Device speed: 1 (Full speed).\n"},
                    SpeedCase{"full", FakeBusSpeed::full, 1, "Device speed: 1 (Full speed).\n"},
                    SpeedCase{"high", FakeBusSpeed::high, 3, "Device speed: 3 (High speed).\n"},
                    SpeedCase{"super", FakeBusSpeed::super, 3, "Device speed: 3 (High speed).\n"}),
    testing::PrintToStringParamName());

// Values WinUSB does not give: 2 keeps its full-speed line, anything else
// prints nothing. The query is made to succeed without writing the byte.
TEST_F(LinkOpen, SpeedValuesOutsideWinUsbsContract) {
    const std::pair<UCHAR, std::string> cases[] = {
        {2, "Device speed: 2 (Full speed).\n"}, {4, ""}, {0, ""}};
    WINUSB_INTERFACE_HANDLE iface = open_interface({});
    unsigned nth = 0;
    for (const auto& [value, line] : cases) {
        // The fake counts calls over the whole test, not from the moment of arming, so the three
        // rounds arm calls 1, 2 and 3. Error code 0 selects the success that leaves the buffer
        // alone.
        fake_fail_call("WinUsb_QueryDeviceInformation", ++nth, 0);
        // Preloaded because the query writes nothing: query_speed then sees this value as the
        // reported speed. With 4 it still returns true but prints no line.
        UCHAR speed = value;
        const std::string console = console_of([&] { EXPECT_TRUE(query_speed(iface, &speed)); });
        // Cast to int because a UCHAR would be streamed as a character.
        EXPECT_EQ(console, line) << "value " << int(value);
    }
    WinUsb_Free(iface);
}

TEST_F(LinkOpen, SpeedQueryFailureIsReported) {
    WINUSB_INTERFACE_HANDLE iface = open_interface({});
    fake_fail_call("WinUsb_QueryDeviceInformation", 1, ERROR_GEN_FAILURE);
    UCHAR speed = 0;
    const std::string console = console_of([&] { EXPECT_FALSE(query_speed(iface, &speed)); });
    EXPECT_EQ(console, "Error getting device speed: 31.\n");
    WinUsb_Free(iface);
}

TEST_F(LinkOpen, QueriesRefuseUnopenedInterfaceAndMissingSpeedWithoutCalls) {
    UCHAR speed = 0;
    PipePair pipes{0, 0};
    const std::string console = console_of([&] {
        EXPECT_FALSE(query_speed(invalid_interface_handle(), &speed));
        // No interface was ever opened as 1, so the null speed pointer has to be refused before
        // the handle is used; otherwise a call would show up in the list checked below.
        EXPECT_FALSE(query_speed(reinterpret_cast<WINUSB_INTERFACE_HANDLE>(1), nullptr));
        EXPECT_FALSE(query_pipes(invalid_interface_handle(), &pipes));
    });
    EXPECT_EQ(console, "");
    EXPECT_TRUE(fake_calls().empty());
}

using Endpoints = std::vector<WINUSB_PIPE_INFORMATION>;

struct PipeCase {
    const char* name;
    Endpoints endpoints;
    std::string output;
    // Expected pair after the walk, also when it fails. The test starts from 0, so 0 means no bulk
    // endpoint of that direction was seen. A later one replaces an earlier one: 0x81 followed by
    // 0x82 leaves 0x82.
    UCHAR in;
    UCHAR out;
    BOOL result;
};
void PrintTo(const PipeCase& c, std::ostream* out) { *out << c.name; }

class Pipes : public LinkOpen, public testing::WithParamInterface<PipeCase> {};

TEST_P(Pipes, PrintsEndpointsZeroAndOneAndFillsThePair) {
    const PipeCase& c = GetParam();
    FakeProbeConfig probe;
    probe.endpoints = c.endpoints;
    WINUSB_INTERFACE_HANDLE iface = open_interface(probe);
    PipePair pipes{0, 0};
    BOOL found = FALSE;
    const std::string console = console_of([&] { found = query_pipes(iface, &pipes); });
    EXPECT_EQ(console, c.output);
    // Compared as truth values, since any nonzero BOOL counts as true.
    EXPECT_EQ(found != FALSE, c.result != FALSE);
    EXPECT_EQ(pipes.in, c.in);
    EXPECT_EQ(pipes.out, c.out);
    // Matters most for third_endpoint_ignored, where an endpoint does exist at index 2 and a
    // longer walk would reach it.
    for (const FakeCall& call : fake_calls_of("WinUsb_QueryPipe")) EXPECT_LT(call.index, 2u) << "queried index 2";
    WinUsb_Free(iface);
}

// Fields are pipe type, pipe ID, maximum packet size and interval. Bit 0x80 of the ID marks an IN
// endpoint, and the console shows the ID in decimal, so 0x81 prints as 129 and 0x01 as 1.
const WINUSB_PIPE_INFORMATION BULK_OUT = {UsbdPipeTypeBulk, 0x01, 512, 0};
const WINUSB_PIPE_INFORMATION BULK_OUT_2 = {UsbdPipeTypeBulk, 0x02, 512, 0};
const WINUSB_PIPE_INFORMATION BULK_IN = {UsbdPipeTypeBulk, 0x81, 512, 0};
const WINUSB_PIPE_INFORMATION BULK_IN_2 = {UsbdPipeTypeBulk, 0x82, 512, 0};
const WINUSB_PIPE_INFORMATION INTERRUPT_IN = {UsbdPipeTypeInterrupt, 0x83, 64, 1};
const WINUSB_PIPE_INFORMATION ISOCHRONOUS_OUT = {UsbdPipeTypeIsochronous, 0x04, 1024, 1};
const WINUSB_PIPE_INFORMATION CONTROL = {UsbdPipeTypeControl, 0x00, 64, 0};

// Direction comes from the pipe ID, not the position, so both orders of one IN and one OUT give
// the same pair. When both queries succeed but the pair is incomplete, the "No bulk IN" line
// follows the two endpoint lines.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Pipes,
    testing::Values(
        PipeCase{"out_then_in", {BULK_OUT, BULK_IN},
                 "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n"
                 "Endpoint index: 1 Pipe type: 2, Bulk Pipe ID: 129.\n",
                 0x81, 0x01, TRUE},
        PipeCase{"in_then_out", {BULK_IN, BULK_OUT},
                 "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 129.\n"
                 "Endpoint index: 1 Pipe type: 2, Bulk Pipe ID: 1.\n",
                 0x81, 0x01, TRUE},
        PipeCase{"third_endpoint_ignored", {BULK_OUT, BULK_IN, BULK_IN_2},
                 "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n"
                 "Endpoint index: 1 Pipe type: 2, Bulk Pipe ID: 129.\n",
                 0x81, 0x01, TRUE},
        PipeCase{"interrupt_and_isochronous", {ISOCHRONOUS_OUT, INTERRUPT_IN},
                 "Endpoint index: 0 Pipe type: 1, Isochronous Pipe ID: 4.\n"
                 "Endpoint index: 1 Pipe type: 3, Interrupt Pipe ID: 131.\n" "No bulk IN and bulk OUT pipe on endpoints 0 and 1; nothing sent.\n",
                 0, 0, FALSE},
        PipeCase{"control_and_bulk_in", {CONTROL, BULK_IN},
                 "Endpoint index: 0 Pipe type: 0, Control Pipe ID: 0.\n"
                 "Endpoint index: 1 Pipe type: 2, Bulk Pipe ID: 129.\n" "No bulk IN and bulk OUT pipe on endpoints 0 and 1; nothing sent.\n",
                 0x81, 0, FALSE},
        PipeCase{"two_bulk_in", {BULK_IN, BULK_IN_2},
                 "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 129.\n"
                 "Endpoint index: 1 Pipe type: 2, Bulk Pipe ID: 130.\n" "No bulk IN and bulk OUT pipe on endpoints 0 and 1; nothing sent.\n",
                 0x82, 0, FALSE},
        PipeCase{"two_bulk_out", {BULK_OUT, BULK_OUT_2},
                 "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n"
                 "Endpoint index: 1 Pipe type: 2, Bulk Pipe ID: 2.\n" "No bulk IN and bulk OUT pipe on endpoints 0 and 1; nothing sent.\n",
                 0, 0x02, FALSE},
        // Only one endpoint: the query at index 1 fails and so does the walk, silently.
        PipeCase{"single_endpoint", {BULK_OUT}, "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n", 0, 0x01,
                 FALSE}),
    testing::PrintToStringParamName());

TEST_F(LinkOpen, FailedQueryAtIndexZeroStillQueriesIndexOne) {
    WINUSB_INTERFACE_HANDLE iface = open_interface({});
    // Hits the query for index 0, which would have supplied the OUT pipe. Index 1 still fills in
    // with 0x81, out stays 0, and the incomplete pair is reported. A failure at index 1 is
    // different: it ends the walk without that line.
    fake_fail_call("WinUsb_QueryPipe", 1, ERROR_GEN_FAILURE);
    PipePair pipes{0, 0};
    const std::string console = console_of([&] { EXPECT_FALSE(query_pipes(iface, &pipes)); });
    EXPECT_EQ(console, "Endpoint index: 1 Pipe type: 2, Bulk Pipe ID: 129.\n" "No bulk IN and bulk OUT pipe on endpoints 0 and 1; nothing sent.\n");
    EXPECT_EQ(pipes.in, 0x81);
    EXPECT_EQ(pipes.out, 0);
    WinUsb_Free(iface);
}

TEST_F(LinkOpen, InterfaceSettingsFailureEndsSilentlyBeforeAnyPipeQuery) {
    WINUSB_INTERFACE_HANDLE iface = open_interface({});
    // The settings are queried before the pipes, so this failure must leave no WinUsb_QueryPipe
    // call and not even the line about missing bulk pipes.
    fake_fail_call("WinUsb_QueryInterfaceSettings", 1, ERROR_GEN_FAILURE);
    PipePair pipes{0, 0};
    const std::string console = console_of([&] { EXPECT_FALSE(query_pipes(iface, &pipes)); });
    EXPECT_EQ(console, "");
    EXPECT_EQ(fake_call_count("WinUsb_QueryPipe"), 0u);
    WinUsb_Free(iface);
}

}  // namespace
