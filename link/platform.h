// The Windows USB API subset the link code calls, under its Windows names.
//
// On Windows this is the SDK itself. Elsewhere these are our own
// declarations of the same names, written from what the link code needs,
// and exactly one implementation is linked into each executable:
// link/posix/ (libusb-1.0) for the product, sim/fake_platform/ for tests.
// Every implementation keeps the Windows contract: BOOL results, the
// last-error value read with GetLastError() right after a failing call
// (Win32 codes), the two-call size query, INVALID_HANDLE_VALUE.
//
// The contracts below are WinUSB's own, as the link code relies on them;
// the libusb layer, the fake platform and the Wine test DLLs keep them too.
//
// Device speed. WinUsb_QueryDeviceInformation(DEVICE_SPEED) gives one byte:
// 1 (the value named LowSpeed) for a full-speed or low-speed device, 3
// (HighSpeed) for high speed or faster. It never gives 2 (FullSpeed).
//
// Pipe policies. WinUsb_SetPipePolicy sets one policy of one pipe of the
// interface handle; it lasts until set again or the handle is freed. The
// link code uses two:
//   SHORT_PACKET_TERMINATE  value: one UCHAR, nonzero on. On a bulk OUT pipe,
//                           a write whose length is a non-zero multiple of
//                           the pipe's maximum packet size is followed by a
//                           zero-length packet, so the device sees where the
//                           transfer ends. Default off. Our implementations
//                           refuse it on an IN pipe (ERROR_INVALID_PARAMETER,
//                           87). Where libusb cannot send the zero-length
//                           packet, the write that needs one fails with
//                           ERROR_NOT_SUPPORTED (50).
//   PIPE_TRANSFER_TIMEOUT   value: one ULONG, milliseconds, 0 for none (the
//                           default: a transfer waits for ever). A transfer
//                           on the pipe that has not completed in that time
//                           is cancelled and fails with ERROR_SEM_TIMEOUT
//                           (121); what a timed-out read had not received
//                           stays with the device.
// A value of the wrong length fails with ERROR_INVALID_PARAMETER (87), and
// so does a pipe the interface does not have. A policy the implementation
// cannot honour (any other policy type, on our own implementations) fails
// with ERROR_NOT_SUPPORTED (50): a policy is never silently ignored.
//
// Time-outs. Without PIPE_TRANSFER_TIMEOUT no call of this API times out.
// The fake platform waits on a virtual clock instead of real time, and
// cannot wait for ever: a read it cannot answer without a time-out moves
// that clock by a day, then fails with ERROR_SEM_TIMEOUT.
//
// Handles. The device handle may be closed before the WinUSB interface
// handle bound to it is freed (the device job releases them in that order).
// From CloseHandle on, every call on that interface handle fails with
// ERROR_INVALID_HANDLE (6), except WinUsb_Free, which still releases it.
//
// The bus behind the calls. On Windows the system owns it. On libusb one
// context serves a whole run, made by the first user and ended by the last:
// a device information set of the probe class holds it from
// SetupDiGetClassDevsW to SetupDiDestroyDeviceInfoList, and a device handle
// from CreateFileW until the handle is closed and the last interface handle
// bound to it is freed. In the device job the context therefore ends with
// SetupDiDestroyDeviceInfoList when nothing was opened (no probe, or the
// open failed), with CloseHandle when WinUsb_Initialize failed, and with
// WinUsb_Free after CloseHandle otherwise. While its set is alive,
// CreateFileW opens the device the walk listed, from the walk's own device
// list: the path printed is the device opened, and a probe unplugged since
// the walk fails the open with ERROR_FILE_NOT_FOUND (2), as on Windows.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include <setupapi.h>
#include <winusb.h>
// strsafe.h would otherwise poison strcpy, sprintf, vswprintf and friends
// for every header included after it, the C++ library's among them.
#define STRSAFE_NO_DEPRECATE
#include <strsafe.h>

#else

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = uint8_t;
using UCHAR = uint8_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using HRESULT = int32_t;
using WCHAR = wchar_t;
using PVOID = void*;
using LPVOID = void*;
using PUCHAR = UCHAR*;
using PULONG = ULONG*;
using PDWORD = DWORD*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using HANDLE = void*;
using HWND = void*;
using HLOCAL = void*;
using HDEVINFO = void*;
using WINUSB_INTERFACE_HANDLE = void*;
using PWINUSB_INTERFACE_HANDLE = WINUSB_INTERFACE_HANDLE*;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0)))

// Win32 error codes the platform layers report.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_BAD_COMMAND 22u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_DEV_NOT_EXIST 55u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BUSY 170u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_DEVICE 1117u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_INVALID_USER_BUFFER 1784u

#define S_OK 0
#define STRSAFE_E_INSUFFICIENT_BUFFER (static_cast<HRESULT>(0x8007007A))
#define STRSAFE_E_INVALID_PARAMETER (static_cast<HRESULT>(0x80070057))

#define DIGCF_PRESENT 0x00000002u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#define MAX_PATH 260

#define DEVICE_SPEED 0x01u
#define LowSpeed 0x01u
#define FullSpeed 0x02u
#define HighSpeed 0x03u

#define SHORT_PACKET_TERMINATE 0x01u
#define PIPE_TRANSFER_TIMEOUT 0x03u

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;

struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;

enum USBD_PIPE_TYPE {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3,
};

struct WINUSB_PIPE_INFORMATION {
    USBD_PIPE_TYPE PipeType;
    UCHAR PipeId;
    USHORT MaximumPacketSize;
    UCHAR Interval;
};
using PWINUSB_PIPE_INFORMATION = WINUSB_PIPE_INFORMATION*;

extern "C" {

// SetupAPI
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

// Kernel
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL CloseHandle(HANDLE hObject);
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

// Safe-string helper
HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);

// WinUSB
BOOL WinUsb_Initialize(HANDLE DeviceHandle, PWINUSB_INTERFACE_HANDLE InterfaceHandle);
BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle);
BOOL WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE InterfaceHandle, ULONG InformationType,
                                   PULONG BufferLength, PVOID Buffer);
BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR AlternateInterfaceNumber,
                                   PUSB_INTERFACE_DESCRIPTOR UsbAltInterfaceDescriptor);
BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR AlternateInterfaceNumber, UCHAR PipeIndex,
                      PWINUSB_PIPE_INFORMATION PipeInformation);
BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer, ULONG BufferLength,
                      PULONG LengthTransferred, LPOVERLAPPED Overlapped);
BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer, ULONG BufferLength,
                     PULONG LengthTransferred, LPOVERLAPPED Overlapped);
BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, ULONG PolicyType,
                          ULONG ValueLength, PVOID Value);

}  // extern "C"

#endif  // _WIN32
