// The Windows contract the fake platform promises the link code: the
// two-call size query and its cbSize check, last error 0 after a success,
// injected failures on exactly the chosen calls, held resources counted,
// and WinUSB's default handling of a reply longer than the read.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "link/probe_constants.h"
#include "tests/support/fake_platform_fixture.h"
#include "tests/support/pipe_policy_contract.h"

namespace {

// detail_head_size() is the link's; the fake checks against its own copy.

TEST_F(FakePlatformTest, DetailQueryFollowsTheSizeProtocol) {
    FakeProbeConfig config;
    config.path = L"\\\\?\\usb#probe";
    fake_add_probe(config);
    // The flags ask for interfaces of this class on devices that are present. The set returned is
    // a held resource that must be destroyed, which the count at the end of the test checks.
    HDEVINFO set = SetupDiGetClassDevsW(&FAKE_CMSIS_DAP_V2_CLASS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &info, &FAKE_CMSIS_DAP_V2_CLASS, 0, &data));
    // A successful call leaves last error 0, so a code found after a later call belongs to that
    // call.
    EXPECT_EQ(GetLastError(), 0u);

    // First of the two calls: with no buffer and size 0 it must fail, yet still write the size the
    // second call needs.
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The size counts from the offset of DevicePath, not from sizeof the struct, which may include
    // padding. This path has 13 characters, so 14 WCHARs with the terminating null follow that
    // offset.
    EXPECT_EQ(required, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (config.path.size() + 1) * sizeof(WCHAR));

    std::vector<std::byte> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize holds the size of the fixed head, not of the whole buffer, so even the size just
    // reported is refused. The skip keeps the loop valid on a build where one of these values
    // equals the head size.
    for (DWORD wrong : {DWORD{0}, DWORD{4}, required}) {
        if (wrong == detail_head_size()) continue;
        detail->cbSize = wrong;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) << wrong;
        EXPECT_EQ(GetLastError(), FAKE_ERROR_INVALID_USER_BUFFER);
    }
    // With cbSize right, a buffer one byte short is still refused, so the two checks are
    // independent and the reported size is the exact minimum.
    detail->cbSize = detail_head_size();
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    EXPECT_EQ(std::wstring(detail->DevicePath), config.path);

    // The set holds one device, at index 0. ERROR_NO_MORE_ITEMS is how a walk tells its normal end
    // from a failure.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &info));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(fake_open_device_sets(), 0u);
}

TEST_F(FakePlatformTest, InjectedFailureStrikesOnlyTheChosenCalls) {
    // Without the last argument only the second LocalAlloc fails and the third works again; with
    // true, the second CloseHandle and the later one fail. Each function keeps its own call count,
    // so the LocalAlloc calls do not use up those of CloseHandle.
    fake_fail_call("LocalAlloc", 2, ERROR_NOT_ENOUGH_MEMORY);
    fake_fail_call("CloseHandle", 2, ERROR_INVALID_HANDLE, true);
    void* first = LocalAlloc(LPTR, 8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(LocalAlloc(LPTR, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    void* third = LocalAlloc(LPTR, 8);
    EXPECT_NE(third, nullptr);
    // The third call succeeds and clears the code that the failed second call left behind.
    EXPECT_EQ(GetLastError(), 0u);
    // Three calls but two blocks: the refused allocation is not counted as held.
    EXPECT_EQ(fake_local_blocks(), 2u);
    EXPECT_EQ(LocalFree(first), nullptr);
    EXPECT_EQ(LocalFree(third), nullptr);
    EXPECT_EQ(fake_local_blocks(), 0u);

    fake_add_probe();
    // A default config has the same path as the probe added without arguments, which is how the
    // opens below reach that probe.
    const FakeProbeConfig config;
    std::vector<HANDLE> devices;
    for (int i = 0; i < 3; ++i) {
        devices.push_back(CreateFileW(config.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr));
    }
    EXPECT_EQ(fake_open_devices(), 3u);
    EXPECT_TRUE(CloseHandle(devices[0]));
    EXPECT_FALSE(CloseHandle(devices[1]));
    EXPECT_FALSE(CloseHandle(devices[2]));
    // A refused close releases nothing: three opened less one closed leaves two. The call count
    // below is still 3, because it includes the refused calls.
    EXPECT_EQ(fake_open_devices(), 2u);
    EXPECT_EQ(fake_call_count("CloseHandle"), 3u);
    EXPECT_EQ(fake_calls_of("CreateFileW").size(), 3u);
}

TEST_F(FakePlatformTest, OpenFailsAsConfiguredAndForUnknownPaths) {
    FakeProbeConfig denied;
    denied.path = L"\\\\?\\usb#denied";
    denied.open_error = ERROR_ACCESS_DENIED;
    fake_add_probe(denied);
    // The path was added in lower case and is opened in upper case. Getting the configured error,
    // not ERROR_FILE_NOT_FOUND, proves that the lookup found the probe regardless of case.
    EXPECT_EQ(CreateFileW(L"\\\\?\\USB#DENIED", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFileW(L"\\\\?\\usb#other", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(fake_open_devices(), 0u);
}

// WinUSB keeps what a read did not take for the next read, pipe policies
// follow link/platform.h, and a link whose device handle was closed carries
// nothing.
TEST_F(FakePlatformTest, PipesFollowWinUsbDefaults) {
    fake_add_probe();
    const FakeProbeConfig config;
    HANDLE device = CreateFileW(config.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    WINUSB_INTERFACE_HANDLE iface = nullptr;
    ASSERT_TRUE(WinUsb_Initialize(device, &iface));

    UCHAR info[] = {0x00, 0xFF};  // DAP_Info packet size: 00 02 00 02
    ULONG count = 0;
    ASSERT_TRUE(WinUsb_WritePipe(iface, 0x01, info, sizeof info, &count, nullptr));
    EXPECT_EQ(count, 2u);
    UCHAR reply[4] = {};
    // The reply has four bytes and the read takes three, 00 02 00. The second read asks for three
    // again and gets the one left, 02.
    ASSERT_TRUE(WinUsb_ReadPipe(iface, 0x81, reply, 3, &count, nullptr));
    EXPECT_EQ(count, 3u);
    ASSERT_TRUE(WinUsb_ReadPipe(iface, 0x81, reply, 3, &count, nullptr));
    EXPECT_EQ(count, 1u);
    // The first read put 00 here, so 02 shows that the second read wrote from the start of the
    // buffer.
    EXPECT_EQ(reply[0], 0x02);

    // The top bit of an endpoint address marks the IN direction, so 0x81 can be read but not
    // written.
    EXPECT_FALSE(WinUsb_WritePipe(iface, 0x81, info, sizeof info, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The reply was used up above and the refused write queued no new one, so the read fails with
    // the fake's own code.
    EXPECT_FALSE(WinUsb_ReadPipe(iface, 0x81, reply, 3, &count, nullptr));
    EXPECT_EQ(GetLastError(), FAKE_ERROR_NO_ANSWER);

    expect_pipe_policy_contract(iface);

    // The device handle is closed before the interface on purpose. Closing it does not free the
    // interface, which therefore still counts as 1.
    ASSERT_TRUE(CloseHandle(device));
    EXPECT_EQ(fake_open_interfaces(), 1u);
    // The helper also frees the interface, as the count of 0 after it shows, so this test must not
    // free it again.
    expect_interface_dead_after_close_handle(iface);
    EXPECT_EQ(fake_open_interfaces(), 0u);
}

// The whole contract of link/platform.h, the table the libusb layer and the
// engine inside the Wine test DLLs run too.
TEST_F(FakePlatformTest, KeepsTheWholeWin32Contract) {
    fake_add_probe();
    const FakeProbeConfig config;
    expect_walk_contract(FAKE_CMSIS_DAP_V2_CLASS, config.path);
    // Besides its checks this hands back the open device handle, which the test has to close
    // itself.
    HANDLE device = expect_open_contract(config.path, L"\\\\?\\usb#no-such-device");
    WINUSB_INTERFACE_HANDLE iface = nullptr;
    ASSERT_TRUE(WinUsb_Initialize(device, &iface));
    // These three need a working link, so they must run before CloseHandle.
    expect_interface_queries_contract(iface);
    expect_pipe_policy_contract(iface);
    expect_transfer_contract(iface);
    ASSERT_TRUE(CloseHandle(device));
    expect_interface_dead_after_close_handle(iface);
    // The sum is exact: a helper that waits longer, or once more, on the virtual clock changes
    // this number.
    EXPECT_EQ(fake_now_ms(), 20u) << "the time-out passed on the virtual clock";
}

TEST_F(FakePlatformTest, VanishedProbeIsNotConnected) {
    fake_add_probe();
    // The fault strikes from the second command on, so the probe is still there to be opened and
    // bound and to take one command. It is set on the model after the probe was added.
    fake_probe(0).faults.unplug_from = 2;
    const FakeProbeConfig config;
    HANDLE device = CreateFileW(config.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    WINUSB_INTERFACE_HANDLE iface = nullptr;
    ASSERT_TRUE(WinUsb_Initialize(device, &iface));
    expect_vanished_probe_contract(iface);
    EXPECT_TRUE(WinUsb_Free(iface));
    // The device handle outlives the probe: it is still open here, yet a new interface cannot be
    // bound to it. Freeing the old interface and closing the handle must succeed all the same.
    EXPECT_FALSE(WinUsb_Initialize(device, &iface));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED) << "binding a probe that has gone";
    EXPECT_TRUE(CloseHandle(device));
}

}  // namespace
