// The test DLLs' WinUSB under Wine keeps the contracts of link/platform.h
// that the libusb layer and the fake platform keep: the same table of
// pipe policies, and an interface that serves only WinUsb_Free once its
// device handle is closed. Runs beside the test DLLs, with one plain probe.
#include <gtest/gtest.h>

#include "link/link.h"
#include "tests/support/pipe_policy_contract.h"

namespace {

TEST(WineWinUsb, PipePoliciesAndClosedHandlesFollowTheContract) {
    DeviceOwner device;
    testing::internal::CaptureStdout();
    const ProbeSearch search = find_probe(PROBE_INTERFACE_GUID, &device);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(search, ProbeSearch::found);
    WINUSB_INTERFACE_HANDLE iface = nullptr;
    ASSERT_TRUE(WinUsb_Initialize(device.handle, &iface)) << GetLastError();

    expect_pipe_policy_contract(iface);

    ASSERT_TRUE(CloseHandle(device.handle));
    device.handle = INVALID_HANDLE_VALUE;
    expect_interface_dead_after_close_handle(iface);
}

}  // namespace
