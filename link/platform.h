// The Windows USB API subset the link code calls, under its Windows names.
//
// On Windows this is the SDK itself. Elsewhere these are our own
// declarations of the same names, written from what the link code needs,
// and exactly one implementation is linked into each executable:
// link/posix/ (libusb-1.0) for the product, sim/fake_platform/ for tests.
// The tests' other implementation is the Wine test DLLs (sim/win); both
// test ones are thin adapters of one engine, sim/win32.
//
// The contract, as the link code relies on it, is kept by all three;
// tests/support/pipe_policy_contract.h checks it on each. Every call
// returns a BOOL (or a handle, INVALID_HANDLE_VALUE on failure) and leaves
// its Win32 code for GetLastError(): 0 after every success, so that no
// stale code survives into a walk, the failure's code otherwise. Codes:
//   2 FILE_NOT_FOUND   CreateFileW: no such device, or gone since the walk
//   5 ACCESS_DENIED    CreateFileW: the user may not open the probe
//   6 INVALID_HANDLE   a handle that is not one of the call's kind, or dead
//  31 GEN_FAILURE      the device stalled or failed the transfer
//  50 NOT_SUPPORTED    what the implementation cannot do (overlapped I/O, a policy)
//  87 INVALID_PARAMETER a pipe the interface lacks, or the wrong direction;
//                      a value of the wrong length; a missing argument
// 121 SEM_TIMEOUT      a transfer that did not end within its pipe's time-out
// 122 INSUFFICIENT_BUFFER the size queries' first call, and a buffer too small
// 170 BUSY             WinUsb_Initialize: another program holds the interface
// 259 NO_MORE_ITEMS    past the last member, setting or pipe
// 1117 IO_DEVICE       (libusb) the transfer failed on the bus
// 1167 DEVICE_NOT_CONNECTED the probe has gone: WinUsb_Initialize and every
//                      transfer after it went. WinUSB's documentation names
//                      no code for a vanished device; this is the one the
//                      messages tell users (README, manual page).
// 1784 INVALID_USER_BUFFER a SetupAPI record whose cbSize is not the size
//                      SetupAPI takes for it on this architecture
//
// SetupAPI. SetupDiGetClassDevsW(class, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)
// gives a set of the present probes of the class, one device each, in the
// order of the walk; any other class gives an empty set.
// SetupDiEnumDeviceInfo fills member i, and SetupDiEnumDeviceInterfaces the
// interface of member i (of the set, or member 0 of one device): 259 past
// the last. SetupDiGetDeviceInterfaceDetailW is asked twice: with no record
// and size 0 it fails with 122, then with a record of that size and cbSize
// detail_head_size() it gives the device path (and the device's record
// when one is passed); a record smaller than needed fails with 122, no
// record but a size other than 0 with 1784. *RequiredSize, when given, is
// set to the size needed as soon as the interface record is valid, on
// failure too.
//
// WinUSB. WinUsb_QueryInterfaceSettings(0) gives the interface descriptor
// and WinUsb_QueryPipe(0, i) its endpoint i, with the bus speed's maximum
// packet size; another alternate setting or index: 259.
// WinUsb_WritePipe and WinUsb_ReadPipe are synchronous: *LengthTransferred
// is set to the bytes moved.
//
// Device speed. WinUsb_QueryDeviceInformation(DEVICE_SPEED) gives one byte:
// 1 (the value named LowSpeed) for a full-speed or low-speed device, 3
// (HighSpeed) for high speed or faster. It never gives 2 (FullSpeed). A
// length below 1 fails with 122 and sets the length to 1, as does success;
// any other information type fails with 87.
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
// The engine's rule is the same on both of its clocks: under Wine it
// waits in real time; the fake platform waits on a virtual clock instead,
// and cannot wait for ever: a read it cannot answer without a time-out
// moves that clock by a day, then fails with ERROR_SEM_TIMEOUT.
//
// Device instance ids, read without opening the device.
// SetupDiGetDeviceInstanceIdW gives the id of a device of the set in the
// two-call size protocol: too small a buffer fails with
// ERROR_INSUFFICIENT_BUFFER (122) and sets *RequiredSize, in characters
// with the terminator. A USB device with a serial number is
// USB\VID_vvvv&PID_pppp\SERIAL; without one, the last part is generated by
// the system and holds a '&'. A function of a composite device is
// USB\VID_vvvv&PID_pppp&MI_nn\<generated>: CM_Get_Parent gives the devnode
// of the device it belongs to, and CM_Get_Device_IDW that device's id
// (CR_BUFFER_SMALL when the buffer cannot hold it and its terminator). The
// libusb layer gives each probe interface the id of its USB device, the
// serial taken from sysfs where there is one; it has no composite
// functions, so CM_Get_Parent answers CR_NO_SUCH_DEVNODE there.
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
#include <cfgmgr32.h>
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
using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using CONFIGRET = DWORD;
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

// Configuration Manager results and the longest device instance id.
#define CR_SUCCESS 0x00u
#define CR_INVALID_POINTER 0x03u
#define CR_INVALID_DEVNODE 0x05u
#define CR_NO_SUCH_DEVNODE 0x0Du
#define CR_BUFFER_SMALL 0x1Au
#define MAX_DEVICE_ID_LEN 200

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
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, LPWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize);

// Configuration Manager
CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, LPWSTR Buffer, ULONG BufferLen, ULONG ulFlags);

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
