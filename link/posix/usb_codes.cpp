// The one place where libusb's errors and speeds become Windows values.
#include "link/posix/usb_codes.h"

#include <libusb.h>

DWORD win32_error_from_libusb(int libusb_error) {
    switch (libusb_error) {
        case LIBUSB_SUCCESS:  // nothing went wrong
            return ERROR_SUCCESS;
        case LIBUSB_ERROR_IO:  // the transfer failed on the bus
            return ERROR_IO_DEVICE;
        case LIBUSB_ERROR_INVALID_PARAM:  // a bad argument reached libusb
            return ERROR_INVALID_PARAMETER;
        case LIBUSB_ERROR_ACCESS:  // no permission to open the device node
            return ERROR_ACCESS_DENIED;
        case LIBUSB_ERROR_NO_DEVICE:  // unplugged, or gone since it was found
            return ERROR_DEVICE_NOT_CONNECTED;
        case LIBUSB_ERROR_NOT_FOUND:  // no such interface, endpoint or device
            return ERROR_FILE_NOT_FOUND;
        case LIBUSB_ERROR_BUSY:  // another program has claimed the interface
            return ERROR_BUSY;
        case LIBUSB_ERROR_TIMEOUT:  // what WinUSB reports for a pipe time-out
            return ERROR_SEM_TIMEOUT;
        case LIBUSB_ERROR_OVERFLOW:  // the device sent more than was asked for
            return ERROR_GEN_FAILURE;
        case LIBUSB_ERROR_PIPE:  // the endpoint stalled; WinUSB says "device not functioning"
            return ERROR_GEN_FAILURE;
        case LIBUSB_ERROR_INTERRUPTED:  // a system call was interrupted
            return ERROR_OPERATION_ABORTED;
        case LIBUSB_ERROR_NO_MEM:  // libusb could not allocate
            return ERROR_NOT_ENOUGH_MEMORY;
        case LIBUSB_ERROR_NOT_SUPPORTED:  // the operating system cannot do it
            return ERROR_NOT_SUPPORTED;
        default:  // LIBUSB_ERROR_OTHER and anything newer
            return ERROR_GEN_FAILURE;
    }
}

// WinUSB tells only two speeds apart: 1 (named LowSpeed) for full speed or
// lower, 3 (HighSpeed) for high speed or higher. It never reports 2.
UCHAR winusb_speed_from_libusb(int libusb_speed) {
    switch (libusb_speed) {
        case LIBUSB_SPEED_HIGH:
        case LIBUSB_SPEED_SUPER:
        case LIBUSB_SPEED_SUPER_PLUS:
            return HighSpeed;
        case LIBUSB_SPEED_LOW:
        case LIBUSB_SPEED_FULL:
        default:  // unknown: the slower of the two
            return LowSpeed;
    }
}

BOOL set_last_error_from_libusb(int libusb_result) {
    const DWORD code = libusb_result < 0 ? win32_error_from_libusb(libusb_result) : ERROR_SUCCESS;
    SetLastError(code);
    return code == ERROR_SUCCESS ? TRUE : FALSE;
}
