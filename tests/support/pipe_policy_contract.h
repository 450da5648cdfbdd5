// What WinUsb_SetPipePolicy accepts and refuses, with the code of each
// refusal, as link/platform.h states it: one table, run against every
// implementation of the platform (the libusb layer, the fake platform).
#pragma once

#include <gtest/gtest.h>

#include "link/platform.h"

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
