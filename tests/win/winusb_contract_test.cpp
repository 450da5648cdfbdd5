// The test DLLs under Wine keep the contract of link/platform.h that the
// libusb layer and the fake platform keep: the same tables, and a detail
// query that takes the cbSize Windows takes on this architecture and no
// other. Runs beside the test DLLs, with one plain probe.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "link/link.h"
#include "tests/support/pipe_policy_contract.h"

namespace {

TEST(WineWinUsb, PipePoliciesAndClosedHandlesFollowTheContract) {
    DeviceOwner device;
    testing::internal::CaptureStdout();
    const ProbeSearch search = find_probe(PROBE_INTERFACE_GUID, nullptr, &device);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(search, ProbeSearch::found);
    WINUSB_INTERFACE_HANDLE iface = nullptr;
    ASSERT_TRUE(WinUsb_Initialize(device.handle, &iface)) << GetLastError();

    expect_pipe_policy_contract(iface);

    ASSERT_TRUE(CloseHandle(device.handle));
    device.handle = INVALID_HANDLE_VALUE;
    expect_interface_dead_after_close_handle(iface);
}

constexpr const wchar_t* PROBE_PATH = L"\\\\?\\usb#vid_1209&pid_0001#DAPSIM1#{cdb3b5ad-293b-4663-aa36-1aae46463776}";

// The whole contract of link/platform.h, the table the libusb layer and the
// engine in process run too.
TEST(WineContract, KeepsTheWholeWin32Contract) {
    expect_walk_contract(PROBE_INTERFACE_GUID, PROBE_PATH);
    HANDLE device = expect_open_contract(
        PROBE_PATH, L"\\\\?\\usb#vid_1209&pid_0001#NOSUCH1#{cdb3b5ad-293b-4663-aa36-1aae46463776}");
    WINUSB_INTERFACE_HANDLE iface = nullptr;
    ASSERT_TRUE(WinUsb_Initialize(device, &iface)) << GetLastError();
    expect_interface_queries_contract(iface);
    expect_pipe_policy_contract(iface);
    expect_transfer_contract(iface);
    ASSERT_TRUE(CloseHandle(device));
    expect_interface_dead_after_close_handle(iface);
}

// Run on its own, with settings whose probe goes after one vendor command
// (tests/win/CMakeLists.txt). It walks first, as a program does: the walk
// is what puts the probe's device entry in place, in a prefix where no
// earlier test did.
TEST(WineVanished, VanishedProbeIsNotConnected) {
    if (std::getenv("DAPLOAD_WINSIM") == nullptr) GTEST_SKIP() << "needs the settings of a probe that goes";
    expect_walk_contract(PROBE_INTERFACE_GUID, PROBE_PATH);
    HANDLE device = expect_open_contract(
        PROBE_PATH, L"\\\\?\\usb#vid_1209&pid_0001#NOSUCH1#{cdb3b5ad-293b-4663-aa36-1aae46463776}");
    WINUSB_INTERFACE_HANDLE iface = nullptr;
    ASSERT_TRUE(WinUsb_Initialize(device, &iface)) << GetLastError();
    expect_vanished_probe_contract(iface);
    EXPECT_TRUE(WinUsb_Free(iface));
    EXPECT_TRUE(CloseHandle(device));
}

// Windows takes sizeof the detail record as its cbSize, 6 on x86 and 8 on
// x64, and fails anything else with ERROR_INVALID_USER_BUFFER; Wine's own
// 64-bit SetupAPI takes 6 and 7 as well, so only DLLs that check as Windows
// does show a program that sets the other architecture's size.
#ifdef _WIN64
constexpr DWORD WINDOWS_DETAIL_CB_SIZE = 8;
#else
constexpr DWORD WINDOWS_DETAIL_CB_SIZE = 6;
#endif

TEST(WineSetupApi, DetailQueryTakesOnlyTheArchitecturesOwnCbSize) {
    HDEVINFO set = SetupDiGetClassDevsW(&PROBE_INTERFACE_GUID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE) << GetLastError();
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &PROBE_INTERFACE_GUID, 0, &data)) << GetLastError();
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    ASSERT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});

    std::vector<std::byte> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    for (DWORD size = 0; size <= 16; ++size) {
        detail->cbSize = size;
        const BOOL taken = SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr);
        if (size == WINDOWS_DETAIL_CB_SIZE) {
            EXPECT_TRUE(taken) << "cbSize " << size << ": " << GetLastError();
        } else {
            EXPECT_FALSE(taken) << "cbSize " << size;
            EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_USER_BUFFER}) << "cbSize " << size;
        }
    }
    // The program's own record sets exactly that size.
    EXPECT_EQ(detail_head_size(), WINDOWS_DETAIL_CB_SIZE);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

}  // namespace
