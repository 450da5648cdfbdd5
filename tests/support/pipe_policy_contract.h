// The contract of link/platform.h, call by call, with the code of each
// refusal: run against every implementation of the platform (the libusb
// layer on umockdev, the engine in process through the fake platform, and
// the engine inside the Wine test DLLs), so that a drift fails a test.
// Each takes one present probe with bulk OUT 0x01 and bulk IN 0x81 at high
// speed, the first it is handed.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/platform.h"

// The walk: a set of the one probe, each record refused for a wrong
// cbSize, the two-call detail query with the size it asks for, and last
// error 0 after every success. Another class gives an empty set.
inline void expect_walk_contract(const GUID& probe_class, const std::wstring& path) {
    HDEVINFO set = SetupDiGetClassDevsW(&probe_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE) << GetLastError();
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info - 1;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_USER_BUFFER}) << "device record cbSize";
    info.cbSize = sizeof info;
    SetLastError(ERROR_NO_MORE_ITEMS);
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info)) << GetLastError();
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});
    SP_DEVINFO_DATA past = info;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &past));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_ITEMS}) << "past the last device";

    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data + 1;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &info, &probe_class, 0, &data));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_USER_BUFFER}) << "interface record cbSize";
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &info, &probe_class, 1, &data));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_ITEMS}) << "a device's second interface";
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &probe_class, 1, &data));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_ITEMS}) << "the set's second interface";
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &probe_class, 0, &data)) << GetLastError();
    SetLastError(ERROR_NO_MORE_ITEMS);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &info, &probe_class, 0, &data)) << GetLastError();
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});

    const DWORD size = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (path.size() + 1) * sizeof(WCHAR));
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER}) << "the size query";
    EXPECT_EQ(required, size);
    required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, size, &required, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_USER_BUFFER}) << "no record but a size";
    EXPECT_EQ(required, size) << "the size is set on failure too";
    std::vector<DWORD> block(size / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
    detail->cbSize = detail_head_size() + 1;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_USER_BUFFER}) << "detail record cbSize";
    detail->cbSize = detail_head_size();
    required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size - 1, &required, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER}) << "a record one byte short";
    EXPECT_EQ(required, size);
    SP_DEVINFO_DATA filled{};
    filled.cbSize = sizeof filled;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, &required, &filled)) << GetLastError();
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(std::wstring(detail->DevicePath), path);
    EXPECT_EQ(filled.DevInst, info.DevInst) << "the detail's device is the enumerated one";
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    const GUID other = {0x88BAE032u, 0x5A81, 0x49F0, {0xBC, 0x3D, 0xA4, 0xFF, 0x13, 0x82, 0x16, 0xD6}};
    set = SetupDiGetClassDevsW(&other, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_ITEMS}) << "another class";
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

// CreateFileW opens the path the walk gave, with last error 0, and fails
// a path of no device with ERROR_FILE_NOT_FOUND.
inline HANDLE expect_open_contract(const std::wstring& path, const std::wstring& no_device) {
    const auto open = [](const std::wstring& name) {
        return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    };
    EXPECT_EQ(open(no_device), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND}) << "a path of no device";
    SetLastError(ERROR_FILE_NOT_FOUND);
    HANDLE device = open(path);
    EXPECT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});
    return device;
}

// What an interface reports of itself: the speed with its two-call
// length, the interface descriptor and the two pipes, each past its last
// with ERROR_NO_MORE_ITEMS. A handle that is no device binds nothing.
inline void expect_interface_queries_contract(WINUSB_INTERFACE_HANDLE iface) {
    WINUSB_INTERFACE_HANDLE none = nullptr;
    EXPECT_FALSE(WinUsb_Initialize(INVALID_HANDLE_VALUE, &none));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE}) << "Initialize on no device";

    UCHAR speed = 0;
    ULONG length = 0;
    EXPECT_FALSE(WinUsb_QueryDeviceInformation(iface, DEVICE_SPEED, &length, &speed));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER}) << "speed into no room";
    EXPECT_EQ(length, 1u) << "the length needed is set on a buffer too small";
    EXPECT_FALSE(WinUsb_QueryDeviceInformation(iface, DEVICE_SPEED + 1, &length, &speed));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER}) << "another information type";
    ASSERT_TRUE(WinUsb_QueryDeviceInformation(iface, DEVICE_SPEED, &length, &speed)) << GetLastError();
    EXPECT_EQ(speed, HighSpeed);
    EXPECT_EQ(length, 1u);

    USB_INTERFACE_DESCRIPTOR descriptor{};
    ASSERT_TRUE(WinUsb_QueryInterfaceSettings(iface, 0, &descriptor)) << GetLastError();
    EXPECT_EQ(descriptor.bLength, 9);
    EXPECT_EQ(descriptor.bDescriptorType, 4);
    EXPECT_EQ(descriptor.bNumEndpoints, 2);
    EXPECT_EQ(descriptor.bInterfaceClass, 0xFF);
    EXPECT_FALSE(WinUsb_QueryInterfaceSettings(iface, 1, &descriptor));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_ITEMS}) << "a second alternate setting";

    const UCHAR ids[] = {0x01, 0x81};
    for (UCHAR index = 0; index < 2; ++index) {
        WINUSB_PIPE_INFORMATION pipe{};
        ASSERT_TRUE(WinUsb_QueryPipe(iface, 0, index, &pipe)) << GetLastError();
        EXPECT_EQ(pipe.PipeType, UsbdPipeTypeBulk) << int(index);
        EXPECT_EQ(pipe.PipeId, ids[index]);
        EXPECT_EQ(pipe.MaximumPacketSize, 512) << "the bulk packet size at high speed";
    }
    WINUSB_PIPE_INFORMATION pipe{};
    EXPECT_FALSE(WinUsb_QueryPipe(iface, 0, 2, &pipe));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_ITEMS}) << "a third pipe";
}

// One request and its reply; the reply's bytes, empty when either failed
// (GetLastError() then tells why).
inline std::vector<UCHAR> exchange_on(WINUSB_INTERFACE_HANDLE iface, std::vector<UCHAR> request) {
    ULONG count = 0;
    if (!WinUsb_WritePipe(iface, 0x01, request.data(), static_cast<ULONG>(request.size()), &count, nullptr)) return {};
    EXPECT_EQ(count, request.size());
    std::vector<UCHAR> reply(512);
    if (!WinUsb_ReadPipe(iface, 0x81, reply.data(), static_cast<ULONG>(reply.size()), &count, nullptr)) return {};
    reply.resize(count);
    return reply;
}

// Transfers: what a pipe refuses, an exchange, and a read that gets no
// reply ending with the pipe's time-out.
inline void expect_transfer_contract(WINUSB_INTERFACE_HANDLE iface) {
    UCHAR bytes[4] = {};
    ULONG count = 99;
    EXPECT_FALSE(WinUsb_WritePipe(iface, 0x81, bytes, sizeof bytes, &count, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER}) << "a write to the IN pipe";
    EXPECT_FALSE(WinUsb_ReadPipe(iface, 0x82, bytes, sizeof bytes, &count, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER}) << "a read of no such pipe";
    EXPECT_FALSE(WinUsb_WritePipe(INVALID_HANDLE_VALUE, 0x01, bytes, sizeof bytes, &count, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE}) << "a write on no interface";

    SetLastError(ERROR_SEM_TIMEOUT);
    // DAP_Info, packet size: 00 02 00 02.
    EXPECT_EQ(exchange_on(iface, {0x00, 0xFF}), (std::vector<UCHAR>{0x00, 0x02, 0x00, 0x02})) << GetLastError();
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});

    ULONG milliseconds = 20;
    ASSERT_TRUE(WinUsb_SetPipePolicy(iface, 0x81, PIPE_TRANSFER_TIMEOUT, sizeof milliseconds, &milliseconds));
    UCHAR reply[512];
    count = 99;
    EXPECT_FALSE(WinUsb_ReadPipe(iface, 0x81, reply, sizeof reply, &count, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SEM_TIMEOUT}) << "a read with nothing to read";
    EXPECT_EQ(count, 0u);
}

// A probe set to go once it has answered one vendor command: the next
// exchange fails with ERROR_DEVICE_NOT_CONNECTED, and so does every
// transfer after it.
inline void expect_vanished_probe_contract(WINUSB_INTERFACE_HANDLE iface) {
    ULONG milliseconds = 1000;
    ASSERT_TRUE(WinUsb_SetPipePolicy(iface, 0x81, PIPE_TRANSFER_TIMEOUT, sizeof milliseconds, &milliseconds));
    // A write of one word to target memory.
    const std::vector<UCHAR> write = {0x7F, 0x01, 0x95, 0x00, 0x01, 0x04, 0x1B, 4, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(exchange_on(iface, write), (std::vector<UCHAR>{0x7F, 0x01, 0x95})) << GetLastError();
    EXPECT_TRUE(exchange_on(iface, write).empty());
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DEVICE_NOT_CONNECTED}) << "the exchange after the probe went";
    UCHAR bytes[4] = {};
    ULONG count = 0;
    EXPECT_FALSE(WinUsb_WritePipe(iface, 0x01, bytes, sizeof bytes, &count, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DEVICE_NOT_CONNECTED}) << "a later write";
}

// On an interface whose endpoints are bulk OUT 0x01 and bulk IN 0x81.
inline void expect_pipe_policy_contract(WINUSB_INTERFACE_HANDLE iface) {
    UCHAR on = 1;
    ULONG milliseconds = 5;
    constexpr ULONG RAW_IO_POLICY = 0x07;  // WinUSB's RAW_IO, which none of our implementations provides
    const struct {
        const char* what;
        WINUSB_INTERFACE_HANDLE iface;
        UCHAR pipe;
        ULONG type;
        ULONG length;
        PVOID value;
        DWORD code;  // 0: accepted
    } cases[] = {
        {"zero packets on the OUT pipe", iface, 0x01, SHORT_PACKET_TERMINATE, 1, &on, 0},
        {"time-out on the IN pipe", iface, 0x81, PIPE_TRANSFER_TIMEOUT, 4, &milliseconds, 0},
        {"time-out on the OUT pipe", iface, 0x01, PIPE_TRANSFER_TIMEOUT, 4, &milliseconds, 0},
        {"zero packets on an IN pipe", iface, 0x81, SHORT_PACKET_TERMINATE, 1, &on, ERROR_INVALID_PARAMETER},
        {"zero packets with a ULONG", iface, 0x01, SHORT_PACKET_TERMINATE, 4, &milliseconds, ERROR_INVALID_PARAMETER},
        {"time-out with a UCHAR", iface, 0x81, PIPE_TRANSFER_TIMEOUT, 1, &on, ERROR_INVALID_PARAMETER},
        {"no value", iface, 0x81, PIPE_TRANSFER_TIMEOUT, 4, nullptr, ERROR_INVALID_PARAMETER},
        {"no such pipe", iface, 0x82, PIPE_TRANSFER_TIMEOUT, 4, &milliseconds, ERROR_INVALID_PARAMETER},
        {"a policy not provided (RAW_IO)", iface, 0x81, RAW_IO_POLICY, 1, &on, ERROR_NOT_SUPPORTED},
        {"an unopened interface", INVALID_HANDLE_VALUE, 0x81, PIPE_TRANSFER_TIMEOUT, 4, &milliseconds,
         ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SetLastError(12345);
        EXPECT_EQ(WinUsb_SetPipePolicy(c.iface, c.pipe, c.type, c.length, c.value) != FALSE, c.code == 0) << c.what;
        EXPECT_EQ(GetLastError(), c.code) << c.what;
    }
}

// Once the device handle is closed, the interface bound to it serves
// nothing but WinUsb_Free: every other call fails with ERROR_INVALID_HANDLE.
inline void expect_interface_dead_after_close_handle(WINUSB_INTERFACE_HANDLE iface) {
    UCHAR bytes[8] = {0x00, 0xFF};
    ULONG count = 0;
    EXPECT_FALSE(WinUsb_WritePipe(iface, 0x01, bytes, 2, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "WritePipe";
    EXPECT_FALSE(WinUsb_ReadPipe(iface, 0x81, bytes, sizeof bytes, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "ReadPipe";
    ULONG length = 1;
    EXPECT_FALSE(WinUsb_QueryDeviceInformation(iface, DEVICE_SPEED, &length, bytes));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "QueryDeviceInformation";
    USB_INTERFACE_DESCRIPTOR descriptor{};
    EXPECT_FALSE(WinUsb_QueryInterfaceSettings(iface, 0, &descriptor));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "QueryInterfaceSettings";
    WINUSB_PIPE_INFORMATION pipe{};
    EXPECT_FALSE(WinUsb_QueryPipe(iface, 0, 0, &pipe));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "QueryPipe";
    ULONG milliseconds = 0;
    EXPECT_FALSE(WinUsb_SetPipePolicy(iface, 0x81, PIPE_TRANSFER_TIMEOUT, sizeof milliseconds, &milliseconds));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "SetPipePolicy";
    EXPECT_TRUE(WinUsb_Free(iface));
}
