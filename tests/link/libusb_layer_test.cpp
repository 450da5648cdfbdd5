// The libusb implementation of the platform calls, keeping the Windows
// contracts the link code relies on: the mappings as tables, and the calls
// themselves against emulated probes in this process (umockdev; the test
// runs with libumockdev-preload.so.0 preloaded).
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <libusb.h>

#include "link/link.h"
#include "link/platform.h"
#include "link/posix/device_path.h"
#include "link/posix/usb_codes.h"
#include "sim/usb/probe_bus.h"
#include "tests/support/pipe_policy_contract.h"

namespace {

constexpr GUID PROBE_CLASS = PROBE_INTERFACE_GUID;
constexpr DWORD DETAIL_HEAD = detail_head_size();

TEST(UsbCodes, LibusbErrorsBecomeWin32Codes) {
    const struct {
        int libusb;
        DWORD win32;
    } cases[] = {
        {LIBUSB_SUCCESS, ERROR_SUCCESS},
        {LIBUSB_ERROR_IO, ERROR_IO_DEVICE},
        {LIBUSB_ERROR_INVALID_PARAM, ERROR_INVALID_PARAMETER},
        {LIBUSB_ERROR_ACCESS, ERROR_ACCESS_DENIED},
        {LIBUSB_ERROR_NO_DEVICE, ERROR_DEVICE_NOT_CONNECTED},
        {LIBUSB_ERROR_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {LIBUSB_ERROR_BUSY, ERROR_BUSY},
        {LIBUSB_ERROR_TIMEOUT, ERROR_SEM_TIMEOUT},
        {LIBUSB_ERROR_OVERFLOW, ERROR_GEN_FAILURE},
        {LIBUSB_ERROR_PIPE, ERROR_GEN_FAILURE},
        {LIBUSB_ERROR_INTERRUPTED, ERROR_OPERATION_ABORTED},
        {LIBUSB_ERROR_NO_MEM, ERROR_NOT_ENOUGH_MEMORY},
        {LIBUSB_ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
        {LIBUSB_ERROR_OTHER, ERROR_GEN_FAILURE},
        {-1000, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) EXPECT_EQ(win32_error_from_libusb(c.libusb), c.win32) << libusb_error_name(c.libusb);
}

TEST(UsbCodes, SpeedsBecomeWinUsbValues) {
    const struct {
        int libusb;
        UCHAR winusb;
    } cases[] = {
        {LIBUSB_SPEED_LOW, 1},   {LIBUSB_SPEED_FULL, 1},       {LIBUSB_SPEED_HIGH, 3},
        {LIBUSB_SPEED_SUPER, 3}, {LIBUSB_SPEED_SUPER_PLUS, 3}, {LIBUSB_SPEED_UNKNOWN, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(winusb_speed_from_libusb(c.libusb), c.winusb) << c.libusb;
}

TEST(DevicePath, FormatsAndParsesBack) {
    const struct {
        InterfaceAddress address;
        const char* path;
    } cases[] = {
        {{1, {1}, 1, 0}, "1-1:1.0"},
        {{3, {2, 4}, 1, 1}, "3-2.4:1.1"},
        {{255, {1, 2, 3, 4, 5, 6, 7}, 255, 255}, "255-1.2.3.4.5.6.7:255.255"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_device_path(c.address), c.path);
        const auto parsed = parse_device_path(c.path);
        ASSERT_TRUE(parsed) << c.path;
        EXPECT_EQ(format_device_path(*parsed), c.path);
    }
}

TEST(DevicePath, RefusesWhatIsNotAnInterfacePath) {
    for (const char* path : {"", "1-1", "1-1:1", "1-1:1.", "1-0:1.0", "1-1:1.0x", "x-1:1.0", "1--1:1.0", "1-1:.0",
                             "1-1.2.3.4.5.6.7.8:1.0", "1-1:1.256", "256-1:1.0", "/dev/bus/usb/001/002", " 1-1:1.0"}) {
        EXPECT_FALSE(parse_device_path(path)) << '"' << path << '"';
    }
    EXPECT_FALSE(narrow_path(L"1-1:1.\u00e9"));
}

bool under_umockdev() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// Emulated probes for one test, and the walk and open of the link code.
class LibusbLayer : public testing::Test {
protected:
    std::unique_ptr<ProbeBus> bus;

    void attach(unsigned count, UsbSpeed speed = UsbSpeed::high, bool publish_interface_strings = true) {
        std::string error;
        bus = probe_bus_create(count, speed, 1u << 20, &error, publish_interface_strings);
        ASSERT_TRUE(bus) << error;
    }
    void SetUp() override {
        if (!under_umockdev()) GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";
    }
    void TearDown() override { bus.reset(); }

    std::vector<std::wstring> walk() {
        HDEVINFO set = SetupDiGetClassDevsW(&PROBE_CLASS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return {};
        std::vector<std::wstring> paths = paths_of(set);
        SetupDiDestroyDeviceInfoList(set);
        return paths;
    }

    // The device paths of a set, which stays alive.
    static std::vector<std::wstring> paths_of(HDEVINFO set) {
        std::vector<std::wstring> paths;
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInterfaces(set, &info, &PROBE_CLASS, 0, &data)) break;
            DWORD size = 0;
            SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
            std::vector<DWORD> block(size / sizeof(DWORD) + 1);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
            detail->cbSize = DETAIL_HEAD;
            if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) {
                paths.emplace_back(detail->DevicePath);
            }
        }
        return paths;
    }

    static HANDLE open(const std::wstring& path) {
        return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }

    // Opened device and bound interface of probe 1. Call through
    // ASSERT_NO_FATAL_FAILURE: a failed open must end the test before it
    // uses handles that were never set.
    void open_link(HANDLE* device, WINUSB_INTERFACE_HANDLE* iface) {
        *device = open(L"1-1:1.0");
        ASSERT_NE(*device, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(WinUsb_Initialize(*device, iface)) << GetLastError();
    }
    // Both releases succeed, device first, as the device job does them.
    void release_link(HANDLE device, WINUSB_INTERFACE_HANDLE iface) {
        EXPECT_TRUE(CloseHandle(device));
        EXPECT_TRUE(WinUsb_Free(iface));
    }
};

// The walk the link code does, call by call, with the last error each
// leaves: 0 after every success, so a stale code never ends the walk.
TEST_F(LibusbLayer, WalkFollowsTheSetupApiContract) {
    attach(3);
    SetLastError(ERROR_NO_MORE_ITEMS);
    HDEVINFO set = SetupDiGetClassDevsW(&PROBE_CLASS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; i < 3; ++i) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set, i, &info));
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &info, &PROBE_CLASS, 0, &data));
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SP_DEVICE_INTERFACE_DATA second{};
        second.cbSize = sizeof second;
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &info, &PROBE_CLASS, 1, &second));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

        // The size query fails with insufficient buffer and the full size.
        DWORD size = 0;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        const std::wstring expected = L"1-" + std::to_wstring(i + 1) + L":1.0";
        EXPECT_EQ(size, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (expected.size() + 1) * sizeof(WCHAR));

        std::vector<DWORD> block(size / sizeof(DWORD) + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
        detail->cbSize = sizeof(DWORD);  // not the head size: refused
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
        detail->cbSize = DETAIL_HEAD;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size - 1, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        SP_DEVINFO_DATA filled{};
        filled.cbSize = sizeof filled;
        ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, &filled));
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(std::wstring(detail->DevicePath), expected);
        EXPECT_EQ(filled.DevInst, info.DevInst);
    }
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 3, &info));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(LibusbLayer, OtherInterfaceClassesHaveNoDevices) {
    attach(1);
    const GUID other = {0x88BAE032u, 0x5A81, 0x49F0, {0xBC, 0x3D, 0xA4, 0xFF, 0x13, 0x82, 0x16, 0xD6}};
    HDEVINFO set = SetupDiGetClassDevsW(&other, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

// Where the system publishes no interface strings (macOS), the string is
// read from the device itself, through the standard control requests.
TEST_F(LibusbLayer, InterfaceStringIsReadFromTheDeviceWhereNotPublished) {
    attach(2, UsbSpeed::high, false);
    EXPECT_EQ(walk(), (std::vector<std::wstring>{L"1-1:1.0", L"1-2:1.0"}));
}

// The emulated device answers string and descriptor requests as a probe.
TEST_F(LibusbLayer, EmulatedProbeAnswersStandardRequests) {
    attach(1);
    libusb_context* context = nullptr;
    ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x1209, 0x0001);
    ASSERT_NE(handle, nullptr);
    unsigned char text[256];
    const struct {
        uint8_t index;
        const char* text;
    } strings[] = {{1, "dapsim"}, {2, "dapsim CMSIS-DAP probe"}, {3, "DAPSIM1001"}, {4, "CMSIS-DAP v2 Interface"}};
    for (const auto& s : strings) {
        const int length = libusb_get_string_descriptor_ascii(handle, s.index, text, sizeof text);
        ASSERT_GT(length, 0) << libusb_error_name(length);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length)), s.text);
    }
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 9, text, sizeof text), LIBUSB_ERROR_PIPE) << "a stall";
    unsigned char descriptor[18];
    ASSERT_EQ(libusb_get_descriptor(handle, LIBUSB_DT_DEVICE, 0, descriptor, sizeof descriptor), 18);
    EXPECT_EQ(descriptor[1], LIBUSB_DT_DEVICE);
    libusb_close(handle);
    libusb_exit(context);
}

// CreateFileW takes exactly what discovery printed, and nothing else.
TEST_F(LibusbLayer, CreateFileOpensThePrintedPathOnly) {
    attach(2);
    const std::vector<std::wstring> paths = walk();
    ASSERT_EQ(paths, (std::vector<std::wstring>{L"1-1:1.0", L"1-2:1.0"}));
    for (const std::wstring& path : paths) {
        HANDLE device = open(path);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_TRUE(CloseHandle(device));
    }
    for (const wchar_t* path : {L"1-3:1.0", L"1-1:1.1", L"1-1:2.0", L"2-1:1.0", L"garbage", L""}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(open(path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "path " << std::wstring(path).size();
    }
}

// libusb takes the speed from the device's sysfs "speed" attribute (in
// Mbit/s); SuperSpeed devices are emulated by rewriting it on a high-speed
// probe, since only the reported value differs.
struct SpeedCase {
    UsbSpeed speed;
    UCHAR value;
    const char* name;
    const char* sysfs_speed = nullptr;  // replaces the emulation's attribute
};

// Names the case in test listings.
void PrintTo(const SpeedCase& c, std::ostream* out) {
    *out << c.name;
}


class LibusbSpeed : public LibusbLayer, public testing::WithParamInterface<SpeedCase> {};

TEST_P(LibusbSpeed, DeviceSpeedIsTheWinUsbValue) {
    attach(1, GetParam().speed);
    if (GetParam().sysfs_speed != nullptr) {
        umockdev_testbed_set_attribute(bus->testbed, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1", "speed",
                                       GetParam().sysfs_speed);
    }
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    UCHAR speed = 0;
    ULONG length = 0;
    EXPECT_FALSE(WinUsb_QueryDeviceInformation(iface, DEVICE_SPEED, &length, &speed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    length = 1;
    ASSERT_TRUE(WinUsb_QueryDeviceInformation(iface, DEVICE_SPEED, &length, &speed));
    EXPECT_EQ(speed, GetParam().value);
    EXPECT_EQ(length, 1u);
    release_link(device, iface);
}

INSTANTIATE_TEST_SUITE_P(Speeds, LibusbSpeed,
                         testing::Values(SpeedCase{UsbSpeed::low, 1, "low"}, SpeedCase{UsbSpeed::full, 1, "full"},
                                         SpeedCase{UsbSpeed::high, 3, "high"},
                                         SpeedCase{UsbSpeed::high, 3, "super", "5000"},
                                         SpeedCase{UsbSpeed::high, 3, "super_plus", "10000"}),
                         testing::PrintToStringParamName());

TEST_F(LibusbLayer, PipesFollowTheInterfaceDescriptor) {
    attach(1);
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    USB_INTERFACE_DESCRIPTOR descriptor{};
    ASSERT_TRUE(WinUsb_QueryInterfaceSettings(iface, 0, &descriptor));
    EXPECT_EQ(descriptor.bInterfaceClass, 0xFF);
    EXPECT_EQ(descriptor.bNumEndpoints, 2);
    EXPECT_FALSE(WinUsb_QueryInterfaceSettings(iface, 1, &descriptor));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

    WINUSB_PIPE_INFORMATION pipe{};
    ASSERT_TRUE(WinUsb_QueryPipe(iface, 0, 0, &pipe));
    EXPECT_EQ(pipe.PipeType, UsbdPipeTypeBulk);
    EXPECT_EQ(pipe.PipeId, 0x01);
    EXPECT_EQ(pipe.MaximumPacketSize, 512);
    ASSERT_TRUE(WinUsb_QueryPipe(iface, 0, 1, &pipe));
    EXPECT_EQ(pipe.PipeType, UsbdPipeTypeBulk);
    EXPECT_EQ(pipe.PipeId, 0x81);
    EXPECT_FALSE(WinUsb_QueryPipe(iface, 0, 2, &pipe));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    release_link(device, iface);
}

// One write command and its reply, as the vendor exchanges send them.
void exchange(WINUSB_INTERFACE_HANDLE iface, std::vector<UCHAR>* reply, BOOL* wrote, BOOL* read) {
    std::vector<UCHAR> request = {0x7F, 0x01, 0x95, 0x00, 0x01, 0x04, 0x1B, 4, 0xDE, 0xAD, 0xBE, 0xEF};
    ULONG sent = 0;
    *wrote = WinUsb_WritePipe(iface, 0x01, request.data(), static_cast<ULONG>(request.size()), &sent, nullptr);
    if (*wrote) {
        EXPECT_EQ(sent, request.size());
    }
    reply->assign(512, 0);
    ULONG received = 0;
    *read = *wrote && WinUsb_ReadPipe(iface, 0x81, reply->data(), 512, &received, nullptr);
    reply->resize(received);
}

// One read command for the word exchange() writes; its reply as it came.
std::vector<UCHAR> read_back(WINUSB_INTERFACE_HANDLE iface) {
    UCHAR request[] = {0x7F, 0x01, 0x94, 0x00, 0x01, 0x04, 0x1B, 4};
    ULONG sent = 0;
    EXPECT_TRUE(WinUsb_WritePipe(iface, 0x01, request, sizeof request, &sent, nullptr));
    std::vector<UCHAR> reply(512, 0);
    ULONG received = 0;
    EXPECT_TRUE(WinUsb_ReadPipe(iface, 0x81, reply.data(), 512, &received, nullptr));
    reply.resize(received);
    return reply;
}

// The device job closes the device handle first and frees the interface
// afterwards. Once the device handle is closed the interface serves nothing
// but WinUsb_Free, which still releases the claim.
TEST_F(LibusbLayer, ClosedDeviceHandleLeavesTheInterfaceOnlyToBeFreed) {
    attach(1);
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    EXPECT_TRUE(bus->probes[0]->claimed);
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_FALSE(WinUsb_Initialize(device, &iface)) << "a closed handle is dead";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    expect_interface_dead_after_close_handle(iface);
    EXPECT_EQ(bus->probes[0]->model.transfers, 0u);
    EXPECT_FALSE(bus->probes[0]->claimed) << "freeing the interface releases the claim";
}

// The contract of link/platform.h, shared with the fake platform's test.
TEST_F(LibusbLayer, PipePoliciesFollowTheWinUsbContract) {
    attach(1);
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    expect_pipe_policy_contract(iface);
    release_link(device, iface);
}

// The whole contract of link/platform.h, the table the engine runs too in
// process and inside the Wine test DLLs.
TEST_F(LibusbLayer, KeepsTheWholeWin32Contract) {
    attach(1);
    expect_walk_contract(PROBE_CLASS, L"1-1:1.0");
    HANDLE device = expect_open_contract(L"1-1:1.0", L"1-9:1.0");
    WINUSB_INTERFACE_HANDLE iface = nullptr;
    ASSERT_TRUE(WinUsb_Initialize(device, &iface)) << GetLastError();
    expect_interface_queries_contract(iface);
    expect_pipe_policy_contract(iface);
    expect_transfer_contract(iface);
    EXPECT_TRUE(CloseHandle(device));
    expect_interface_dead_after_close_handle(iface);
}

TEST_F(LibusbLayer, VanishedProbeIsNotConnected) {
    attach(1);
    bus->probes[0]->model.faults.unplug_from = 2;
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    expect_vanished_probe_contract(iface);
    release_link(device, iface);
}

// A read with a time-out and nothing to read fails with 121 in about that
// time; the reply to a later request still arrives whole, and a time-out
// set back to 0 lets a read wait again (here until the probe is unplugged).
TEST_F(LibusbLayer, PipeTimeOutEndsAReadThatGetsNoReply) {
    attach(1);
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    ULONG milliseconds = 20;
    ASSERT_TRUE(WinUsb_SetPipePolicy(iface, 0x81, PIPE_TRANSFER_TIMEOUT, sizeof milliseconds, &milliseconds));
    UCHAR buffer[1024];
    ULONG received = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WinUsb_ReadPipe(iface, 0x81, buffer, sizeof buffer, &received, nullptr));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(received, 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(20));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));

    std::vector<UCHAR> reply;
    BOOL wrote = FALSE;
    BOOL read = FALSE;
    exchange(iface, &reply, &wrote, &read);
    EXPECT_TRUE(wrote && read);
    EXPECT_EQ(reply, (std::vector<UCHAR>{0x7F, 0x01, 0x95}));

    milliseconds = 0;
    ASSERT_TRUE(WinUsb_SetPipePolicy(iface, 0x81, PIPE_TRANSFER_TIMEOUT, sizeof milliseconds, &milliseconds));
    std::thread unplug([probe = bus->probes[0].get()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        emulated_probe_unplug(*probe);
    });
    EXPECT_FALSE(WinUsb_ReadPipe(iface, 0x81, buffer, sizeof buffer, &received, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED) << "the read did not wait for the probe";
    unplug.join();
    release_link(device, iface);
}

// A late reply through libusb and the emulated bus: its URB completes no
// earlier than its delay; a read whose time-out comes first fails with 121
// and the reply stays in the probe, so the next run's pipe setup drains it
// and that run's first request gets its own reply.
TEST_F(LibusbLayer, LateReplyOutlivesTheReadThatGaveUpOnIt) {
    using std::chrono::milliseconds;
    attach(1);
    {
        const std::lock_guard<std::mutex> guard(bus->probes[0]->lock);
        bus->probes[0]->model.faults.reply_delay_ms = 300;
    }
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    ULONG limit = 1000;
    ASSERT_TRUE(WinUsb_SetPipePolicy(iface, 0x81, PIPE_TRANSFER_TIMEOUT, sizeof limit, &limit));
    std::vector<UCHAR> reply;
    BOOL wrote = FALSE;
    BOOL read = FALSE;
    auto start = std::chrono::steady_clock::now();
    exchange(iface, &reply, &wrote, &read);
    EXPECT_TRUE(wrote && read) << GetLastError();
    EXPECT_EQ(reply, (std::vector<UCHAR>{0x7F, 0x01, 0x95}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300)) << "the reply came before its delay";

    limit = 100;
    ASSERT_TRUE(WinUsb_SetPipePolicy(iface, 0x81, PIPE_TRANSFER_TIMEOUT, sizeof limit, &limit));
    start = std::chrono::steady_clock::now();
    exchange(iface, &reply, &wrote, &read);
    EXPECT_TRUE(wrote);
    EXPECT_FALSE(read);
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(300));
    {
        const std::lock_guard<std::mutex> guard(bus->probes[0]->lock);
        EXPECT_TRUE(bus->probes[0]->model.reply_pending) << "the reply went with the discarded read";
        bus->probes[0]->model.faults.reply_delay_ms = 0;
    }
    release_link(device, iface);

    std::this_thread::sleep_for(milliseconds(300));  // the reply is due by the time the next run starts
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(prepare_pipes(iface, PipePair{0x81, 0x01}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_back(iface), (std::vector<UCHAR>{0x7F, 0x01, 0x94, 0xDE, 0xAD, 0xBE, 0xEF}));
    release_link(device, iface);
}

// The link code's pipe setup over libusb: replies an earlier run left in
// the probe are read and dropped, nothing is printed, and the first request
// then gets its own reply. A fresh probe costs one short timed-out read.
TEST_F(LibusbLayer, PipeSetupDrainsWhatAnEarlierRunLeftQueued) {
    const struct {
        const char* what;
        unsigned leftovers;
    } cases[] = {{"fresh probe", 0}, {"one leftover", 1}, {"three leftovers", 3}};
    for (const auto& c : cases) {
        attach(1);
        {
            const std::lock_guard<std::mutex> guard(bus->probes[0]->lock);
            for (unsigned i = 0; i < c.leftovers; ++i) probe_queue_stale_reply(bus->probes[0]->model);
        }
        HANDLE device;
        WINUSB_INTERFACE_HANDLE iface;
        ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
        testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(prepare_pipes(iface, PipePair{0x81, 0x01})) << c.what;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        if (c.leftovers == 0) {
            std::printf("pipe setup of a fresh probe through libusb: %.2f ms\n",
                        std::chrono::duration<double, std::milli>(took).count());
        }
        std::vector<UCHAR> reply;
        BOOL wrote = FALSE;
        BOOL read = FALSE;
        exchange(iface, &reply, &wrote, &read);
        EXPECT_TRUE(wrote && read) << c.what;
        EXPECT_EQ(reply, (std::vector<UCHAR>{0x7F, 0x01, 0x95})) << c.what;
        // A leftover still queued would answer this read with the write's reply.
        EXPECT_EQ(read_back(iface), (std::vector<UCHAR>{0x7F, 0x01, 0x94, 0xDE, 0xAD, 0xBE, 0xEF})) << c.what;
        release_link(device, iface);
        bus.reset();
    }
}

// At full speed the firmware reads whole transfers: a 64-byte request (a
// write of 56 bytes) fills its last packet and is seen only when the
// zero-length packet of SHORT_PACKET_TERMINATE ends it. Without the policy
// the probe never answers, and the read's time-out ends the wait.
TEST_F(LibusbLayer, ShortPacketTerminateEndsAFullPacketRequest) {
    const struct {
        UCHAR policy;
        bool answered;
    } cases[] = {{1, true}, {0, false}};
    for (const auto& c : cases) {
        attach(1, UsbSpeed::full);
        HANDLE device;
        WINUSB_INTERFACE_HANDLE iface;
        ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
        UCHAR on = c.policy;
        ASSERT_TRUE(WinUsb_SetPipePolicy(iface, 0x01, SHORT_PACKET_TERMINATE, sizeof on, &on));
        ULONG milliseconds = 100;
        ASSERT_TRUE(WinUsb_SetPipePolicy(iface, 0x81, PIPE_TRANSFER_TIMEOUT, sizeof milliseconds, &milliseconds));
        std::vector<UCHAR> request = {0x7F, 0x01, 0x95, 0x00, 0x02, 0x04, 0x1B, 56};
        request.resize(64, 0x5A);
        ULONG sent = 0;
        EXPECT_TRUE(WinUsb_WritePipe(iface, 0x01, request.data(), 64, &sent, nullptr));
        EXPECT_EQ(sent, 64u);
        UCHAR reply[64];
        ULONG received = 0;
        EXPECT_EQ(WinUsb_ReadPipe(iface, 0x81, reply, sizeof reply, &received, nullptr) != FALSE, c.answered)
            << "policy " << int(c.policy);
        if (c.answered) {
            EXPECT_EQ(received, 3u);
            EXPECT_EQ(bus->probes[0]->model.memory[0x200 + 55], 0x5A);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
        }
        release_link(device, iface);
        bus.reset();
    }
}

TEST_F(LibusbLayer, TransfersRefuseWhatWinUsbRefuses) {
    attach(1);
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    UCHAR bytes[4] = {};
    ULONG count = 0;
    EXPECT_FALSE(WinUsb_WritePipe(iface, 0x81, bytes, 4, &count, nullptr));  // an IN pipe
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WinUsb_ReadPipe(iface, 0x82, bytes, 4, &count, nullptr));  // no such pipe
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WinUsb_WritePipe(INVALID_HANDLE_VALUE, 0x01, bytes, 4, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(bus->probes[0]->model.transfers, 0u);
    release_link(device, iface);
}

// Transfer failures reach the caller as Win32 codes, and an unplugged
// probe ends the transfer rather than leaving it waiting. A halted
// endpoint (a stall) is 31, as WinUSB reports it.
TEST_F(LibusbLayer, FailedAndUnpluggedTransfersReportWin32Codes) {
    const struct {
        unsigned fail_transfer;
        unsigned unplug_from;
        std::optional<unsigned> stall_after;
        DWORD code;
    } cases[] = {
        {1, 0, std::nullopt, ERROR_IO_DEVICE},
        {0, 2, std::nullopt, ERROR_DEVICE_NOT_CONNECTED},
        {0, 0, 0, ERROR_GEN_FAILURE},
        {0, 0, 1, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        attach(1);
        bus->probes[0]->model.faults.fail_transfer = c.fail_transfer;
        bus->probes[0]->model.faults.unplug_from = c.unplug_from;
        bus->probes[0]->stall_after = c.stall_after;
        HANDLE device;
        WINUSB_INTERFACE_HANDLE iface;
        ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
        std::vector<UCHAR> reply;
        BOOL wrote = TRUE;
        BOOL read = TRUE;
        for (int attempt = 0; attempt < 2 && wrote && read; ++attempt) exchange(iface, &reply, &wrote, &read);
        EXPECT_FALSE(wrote && read);
        EXPECT_EQ(GetLastError(), c.code);
        release_link(device, iface);
        bus.reset();
    }
}

TEST_F(LibusbLayer, UnplugEndsAReadThatWaitsForTheProbe) {
    attach(1);
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    std::thread unplug([probe = bus->probes[0].get()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        emulated_probe_unplug(*probe);
    });
    UCHAR reply[512];
    ULONG received = 0;
    // No request was sent, so the probe has nothing to answer until it goes.
    EXPECT_FALSE(WinUsb_ReadPipe(iface, 0x81, reply, sizeof reply, &received, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    unplug.join();
    release_link(device, iface);
}

struct LayoutCase {
    const char* name;
    ProbeBusLayout layout;
    std::vector<std::wstring> paths;  // the v2 interfaces, in bus order
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

ProbeBusLayout layout_of(unsigned probes, UsbDeviceKind kind, bool foreign, bool published = true,
                         const char* interface_string = PROBE_INTERFACE_STRING) {
    ProbeBusLayout layout = probe_bus_layout(probes, kind, foreign);
    layout.memory_size = 1u << 16;
    layout.publish_interface_strings = published;
    layout.probe_interface_string = interface_string;
    return layout;
}

class LibusbBusLayout : public LibusbLayer, public testing::WithParamInterface<LayoutCase> {};

// The walk names only CMSIS-DAP v2 interfaces, whatever else is on the bus
// (where strings are not published, it reads them from every vendor-class
// interface, foreign ones too); each named interface then carries an
// exchange, and no other device or interface receives data.
TEST_P(LibusbBusLayout, WalkNamesOnlyV2InterfacesAndEachCarriesAnExchange) {
    const LayoutCase& c = GetParam();
    std::string error;
    bus = probe_bus_create(c.layout, &error);
    ASSERT_TRUE(bus) << error;
    EXPECT_EQ(walk(), c.paths);
    for (const std::wstring& path : c.paths) {
        const HANDLE device = open(path);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
        WINUSB_INTERFACE_HANDLE iface;
        ASSERT_TRUE(WinUsb_Initialize(device, &iface)) << GetLastError();
        std::vector<UCHAR> reply;
        BOOL wrote = FALSE;
        BOOL read = FALSE;
        exchange(iface, &reply, &wrote, &read);
        EXPECT_TRUE(wrote && read);
        EXPECT_EQ(reply, (std::vector<UCHAR>{0x7F, 0x01, 0x95}));
        release_link(device, iface);
    }
    for (const auto& probe : bus->probes) {
        EXPECT_EQ(probe->model.vendor_commands, 1u) << probe->number;
        EXPECT_FALSE(emulated_probe_claimed(*probe)) << probe->number;
    }
    EXPECT_EQ(probe_bus_stray_transfers(*bus), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LibusbBusLayout,
    testing::Values(
        LayoutCase{"root_hub_only", layout_of(0, UsbDeviceKind::probe, false), {}},
        LayoutCase{"foreign_only", layout_of(0, UsbDeviceKind::probe, true), {}},
        LayoutCase{"foreign_only_unpublished", layout_of(0, UsbDeviceKind::probe, true, false), {}},
        LayoutCase{"probe_among_foreign", layout_of(1, UsbDeviceKind::probe, true), {L"1-2:1.0"}},
        LayoutCase{"composite", layout_of(1, UsbDeviceKind::composite_probe, false), {L"1-1:1.1"}},
        LayoutCase{"two_probes_among_foreign", layout_of(2, UsbDeviceKind::probe, true), {L"1-2:1.0", L"1-4.1:1.0"}},
        LayoutCase{"two_composites_among_foreign_unpublished",
                   layout_of(2, UsbDeviceKind::composite_probe, true, false),
                   {L"1-2:1.1", L"1-4.1:1.1"}},
        // Real probes put their maker's word before "CMSIS-DAP".
        LayoutCase{"maker_word_first_among_foreign", layout_of(1, UsbDeviceKind::probe, true, true, "Acme CMSIS-DAP"),
                   {L"1-2:1.0"}},
        LayoutCase{"maker_word_first_composites_unpublished",
                   layout_of(2, UsbDeviceKind::composite_probe, true, false, "Acme CMSIS-DAP v2"),
                   {L"1-2:1.1", L"1-4.1:1.1"}}),
    testing::PrintToStringParamName());

// At full speed a 64-byte request ends on a full packet: the firmware only
// sees its end when a zero-length packet follows, which the libusb layer
// sends once SHORT_PACKET_TERMINATE is set on the pipe (libusb's
// LIBUSB_TRANSFER_ADD_ZERO_PACKET, usbfs's ZERO_PACKET flag).
TEST_F(LibusbLayer, FullPacketRequestEndsOnlyWithAZeroLengthPacket) {
    attach(1, UsbSpeed::full);
    HANDLE device;
    WINUSB_INTERFACE_HANDLE iface;
    ASSERT_NO_FATAL_FAILURE(open_link(&device, &iface));
    std::vector<UCHAR> request = {0x7F, 0x01, 0x95, 0x00, 0x00, 0x04, 0x1B, 56};
    for (UCHAR i = 0; i < 56; ++i) request.push_back(i);
    ASSERT_EQ(request.size(), 64u);
    const ProbeModel& model = bus->probes[0]->model;
    ULONG sent = 0;

    ASSERT_TRUE(WinUsb_WritePipe(iface, 0x01, request.data(), 64, &sent, nullptr)) << GetLastError();
    EXPECT_FALSE(model.reply_pending) << "the request ended without a zero-length packet";
    EXPECT_EQ(model.partial_request.size(), 64u);
    // A zero-length write is a zero-length packet on the bus: it ends the request.
    ASSERT_TRUE(WinUsb_WritePipe(iface, 0x01, request.data(), 0, &sent, nullptr)) << GetLastError();
    EXPECT_TRUE(model.reply_pending);
    UCHAR reply[64];
    ULONG received = 0;
    ASSERT_TRUE(WinUsb_ReadPipe(iface, 0x81, reply, sizeof reply, &received, nullptr));

    UCHAR on = 1;
    ASSERT_TRUE(WinUsb_SetPipePolicy(iface, 0x01, SHORT_PACKET_TERMINATE, sizeof on, &on));
    ASSERT_TRUE(WinUsb_WritePipe(iface, 0x01, request.data(), 64, &sent, nullptr)) << GetLastError();
    ASSERT_TRUE(model.reply_pending) << "no zero-length packet after the full packet";
    ASSERT_TRUE(WinUsb_ReadPipe(iface, 0x81, reply, sizeof reply, &received, nullptr));
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(model.vendor_commands, 2u);
    EXPECT_EQ(probe_written_memory(model), std::vector<uint8_t>(request.begin() + 8, request.end()));
    release_link(device, iface);
}

// The run's libusb context. On Linux a libusb context holds one timer
// descriptor (its timerfd) for as long as it lives, and nothing else in
// this process makes one; other descriptors come and go with umockdev's
// sockets, so the timers are what tells how many contexts are alive.
size_t live_contexts() {
    size_t timers = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(it->path(), unreadable) == "anon_inode:[timerfd]") ++timers;
    }
    return timers;
}

// Pulls the probe on root hub port `port` off the bus as the kernel does:
// it stops answering, then its device node and its sysfs entry go. With
// `node_only` the sysfs entry is left, as in the moment between the two.
void remove_from_bus(ProbeBus& bus, EmulatedProbe& probe, unsigned port, bool node_only = false) {
    emulated_probe_unplug(probe);
    ASSERT_EQ(std::remove((probe_bus_root(bus) + probe.node).c_str()), 0) << probe.node;
    if (node_only) return;
    const std::string device = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
    umockdev_testbed_uevent(bus.testbed, device.c_str(), "remove");
    umockdev_testbed_remove_device(bus.testbed, device.c_str());
}

// While the walk's set is alive, CreateFileW opens from the walk's own
// device list: a probe pulled since then is the open's failure, with the
// code Windows gives a path that has gone, and the probe still there opens.
TEST_F(LibusbLayer, ProbeUnpluggedBetweenTheWalkAndTheOpenFailsTheOpen) {
    for (const bool node_only : {false, true}) {
        attach(2);
        HDEVINFO set = SetupDiGetClassDevsW(&PROBE_CLASS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        ASSERT_EQ(paths_of(set), (std::vector<std::wstring>{L"1-1:1.0", L"1-2:1.0"}));
        ASSERT_NO_FATAL_FAILURE(remove_from_bus(*bus, *bus->probes[1], 2, node_only));

        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(open(L"1-2:1.0"), INVALID_HANDLE_VALUE) << "node only: " << node_only;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "node only: " << node_only;
        const HANDLE present = open(L"1-1:1.0");
        EXPECT_NE(present, INVALID_HANDLE_VALUE) << GetLastError();
        if (present != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(present));
        }
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        EXPECT_EQ(live_contexts(), 0u) << "the context outlived its last user; node only: " << node_only;
        bus.reset();
    }
}

// One libusb context per run: the walk makes it, the open joins it, and it
// ends with its last user, here the device handle.
TEST_F(LibusbLayer, WalkAndOpenShareOneContext) {
    attach(1);
    ASSERT_EQ(live_contexts(), 0u);
    HDEVINFO set = SetupDiGetClassDevsW(&PROBE_CLASS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    EXPECT_EQ(live_contexts(), 1u);
    const HANDLE device = open(L"1-1:1.0");
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(live_contexts(), 1u) << "the open made a context of its own";
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(live_contexts(), 1u) << "the context ended under an open device";
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_EQ(live_contexts(), 0u);
}

// The link code's discovery over libusb prints every probe interface in
// bus order and opens the last one: that probe alone is claimed.
TEST_P(LibusbBusLayout, DiscoveryPrintsEveryInterfaceAndOpensTheLast) {
    const LayoutCase& c = GetParam();
    std::string error;
    bus = probe_bus_create(c.layout, &error);
    ASSERT_TRUE(bus) << error;
    {
        ProbeLink link;
        testing::internal::CaptureStdout();
        const ProbeSearch search = find_probe(PROBE_CLASS, nullptr, &link.device);
        const std::string printed = testing::internal::GetCapturedStdout();
        std::string expected;
        for (const std::wstring& path : c.paths) expected += "Device path:  " + std::string(path.begin(), path.end()) + "\n";
        if (c.paths.empty()) {
            EXPECT_EQ(search, ProbeSearch::none);
            EXPECT_EQ(printed, "Error 259.");
        } else {
            EXPECT_EQ(search, ProbeSearch::found);
            EXPECT_EQ(printed, expected);
            ASSERT_TRUE(::open_link(link.device.handle, &link.iface)) << GetLastError();
            for (const auto& probe : bus->probes) {
                EXPECT_EQ(emulated_probe_claimed(*probe), probe == bus->probes.back()) << probe->number;
            }
        }
        EXPECT_LE(live_contexts(), 1u);
    }
    EXPECT_EQ(live_contexts(), 0u) << "the context outlived its last user";
}

// The probe goes at each moment of a run, and the run ends as the device
// job ends it: the set destroyed once the device is open, the device handle
// closed before the interface is freed. Whatever the moment, the context
// ends with its last user.
enum class Moment { never, after_walk, after_open, after_claim };

struct ContextCase {
    const char* name;
    unsigned probes;
    Moment unplug;
};

void PrintTo(const ContextCase& c, std::ostream* out) {
    *out << c.name;
}

// The finish request and its reply, as a download ends.
bool finish_exchange(WINUSB_INTERFACE_HANDLE iface) {
    UCHAR request[] = {0x7F, 0x01, 0x96};
    UCHAR reply[3] = {};
    ULONG sent = 0;
    ULONG received = 0;
    return WinUsb_WritePipe(iface, 0x01, request, sizeof request, &sent, nullptr) &&
           WinUsb_ReadPipe(iface, 0x81, reply, sizeof reply, &received, nullptr) && received == sizeof reply &&
           reply[2] == 0x96;
}

class LibusbContextEnd : public LibusbLayer, public testing::WithParamInterface<ContextCase> {};

TEST_P(LibusbContextEnd, ContextEndsWithItsLastUser) {
    const ContextCase& c = GetParam();
    attach(c.probes);
    const auto pull_if = [&](Moment now) {
        if (c.unplug == now) {
            ASSERT_NO_FATAL_FAILURE(remove_from_bus(*bus, *bus->probes.back(), c.probes));
        }
    };
    bool finished = false;
    {
        HDEVINFO set = SetupDiGetClassDevsW(&PROBE_CLASS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        const std::vector<std::wstring> paths = paths_of(set);
        pull_if(Moment::after_walk);
        ProbeLink link;
        if (!paths.empty()) link.device.handle = open(paths.back());
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        pull_if(Moment::after_open);
        if (link.device.handle != INVALID_HANDLE_VALUE && WinUsb_Initialize(link.device.handle, &link.iface.handle)) {
            pull_if(Moment::after_claim);
            testing::internal::CaptureStdout();
            const PipePair pipes{0x81, 0x01};
            finished = prepare_pipes(link.iface.handle, pipes) && finish_exchange(link.iface.handle);
            testing::internal::GetCapturedStdout();
        }
    }
    EXPECT_EQ(finished, c.unplug == Moment::never && c.probes > 0);
    EXPECT_EQ(live_contexts(), 0u) << "the context outlived its last user";
}

INSTANTIATE_TEST_SUITE_P(Moments, LibusbContextEnd,
                         testing::Values(ContextCase{"no_probe", 0, Moment::never},
                                         ContextCase{"gone_before_the_open", 1, Moment::after_walk},
                                         ContextCase{"gone_before_the_claim", 1, Moment::after_open},
                                         ContextCase{"gone_before_the_drain", 2, Moment::after_claim},
                                         ContextCase{"whole_run", 2, Moment::never}),
                         testing::PrintToStringParamName());

}  // namespace
