// CreateFileW and CloseHandle on a probe interface's device path.
#include "link/posix/device_file.h"

#include <new>

#include "link/posix/device_path.h"
#include "link/posix/libusb_owners.h"
#include "link/posix/probe_interfaces.h"
#include "link/posix/shared_context.h"
#include "link/posix/usb_codes.h"

namespace {

HANDLE fail_open(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

DeviceFile* open_device_file(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* file = static_cast<DeviceFile*>(handle);
    return file->closed ? nullptr : file;
}

void device_file_acquire(DeviceFile* file) {
    ++file->references;
}

void device_file_release(DeviceFile* file) {
    if (--file->references > 0) return;
    libusb_close(file->usb);
    delete file;
    shared_context_release();
}

// Opens exactly the paths discovery prints. Access, sharing and flags are
// accepted as given: the device is used by one thread with synchronous
// transfers, so overlapped mode changes nothing here.
extern "C" HANDLE CreateFileW(LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    const auto narrow = narrow_path(name);
    const auto address = narrow ? parse_device_path(*narrow) : std::nullopt;
    if (!address) return fail_open(ERROR_FILE_NOT_FOUND);

    libusb_context* raw_context = nullptr;
    const int init = shared_context_acquire(&raw_context);
    if (init != LIBUSB_SUCCESS) return fail_open(win32_error_from_libusb(init));
    SharedContext context(raw_context);

    // The walk's own list while its set is alive: the device opened is the
    // one whose path was printed, even if it has gone since. A path the walk
    // did not list is looked up on the bus as it is now.
    ssize_t count = 0;
    libusb_device** devices = shared_listing(&count);
    libusb_device* device = find_device(devices, count, *address);
    LibusbDeviceList listed_here;
    if (device == nullptr) {
        count = libusb_get_device_list(context.get(), &devices);
        if (count < 0) return fail_open(win32_error_from_libusb(static_cast<int>(count)));
        listed_here.reset(devices);
        device = find_device(devices, count, *address);
    }
    if (device == nullptr || !has_interface(device, address->configuration, address->interface)) {
        return fail_open(ERROR_FILE_NOT_FOUND);
    }
    libusb_device_handle* usb = nullptr;
    const int opened = libusb_open(device, &usb);
    // A device that left between the walk and now is a path not found.
    if (opened == LIBUSB_ERROR_NO_DEVICE) return fail_open(ERROR_FILE_NOT_FOUND);
    if (opened != LIBUSB_SUCCESS) return fail_open(win32_error_from_libusb(opened));

    auto* file = new (std::nothrow) DeviceFile;
    if (file == nullptr) {
        libusb_close(usb);
        return fail_open(ERROR_NOT_ENOUGH_MEMORY);
    }
    file->context = context.release();
    file->usb = usb;
    file->interface_number = address->interface;
    SetLastError(ERROR_SUCCESS);
    return file;
}

// As on Windows, a handle value is dead once closed; closing it again is
// the caller's fault and is not guarded against beyond a live file.
extern "C" BOOL CloseHandle(HANDLE handle) {
    DeviceFile* file = open_device_file(handle);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    file->closed = true;
    device_file_release(file);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
