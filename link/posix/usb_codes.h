// libusb values in the terms the Windows API reports them.
#pragma once

#include "link/platform.h"

// The Win32 last-error code for a libusb error (LIBUSB_ERROR_*, or 0).
DWORD win32_error_from_libusb(int libusb_error);

// The WinUSB DEVICE_SPEED value for a libusb speed (LIBUSB_SPEED_*).
UCHAR winusb_speed_from_libusb(int libusb_speed);

// Records a libusb result as the last error; returns TRUE when it is 0.
BOOL set_last_error_from_libusb(int libusb_result);

// Ends a BOOL call of this layer the Windows way: the last error set to the
// failure's code, or to 0 on success, so that no stale code survives.
inline BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}
inline BOOL succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
