/*
 * Opens a link to one fake probe before each test, then closes it and checks that no interface or
 * device handle stays open.
 */
#include "tests/transfer/transfer_fixture.h"

#include <algorithm>
#include <cstdio>

void TransferTest::SetUp() {
    FakePlatformTest::SetUp();
    FakeProbeConfig config;
    fake_add_probe(config);
    // WinUsb_Initialize needs a handle opened for overlapped I/O.
    device = CreateFileW(config.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WinUsb_Initialize(device, &iface));
    fake_clear_calls();
}

void TransferTest::TearDown() {
    WinUsb_Free(iface);
    CloseHandle(device);
    EXPECT_EQ(fake_open_interfaces(), 0u);
    EXPECT_EQ(fake_open_devices(), 0u);
    FakePlatformTest::TearDown();
}

std::vector<std::string> TransferTest::log_lines() {
    std::vector<std::string> lines;
    for (const ProbeCommand& command : probe().log) lines.push_back(probe_log_line(command));
    return lines;
}

// The bytes must fit the model's memory, since std::copy checks no bounds; whatever lies past them
// keeps its contents.
void TransferTest::fill_memory(const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), probe().memory.begin());
}

// Pads to eight lowercase digits as the console messages do: 0x400 gives "0x00000400".
std::string hex_address(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
}
