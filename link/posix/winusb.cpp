// WinUSB on libusb: an interface handle claims the probe interface of an
// opened device file and answers the queries from the descriptors of its
// active configuration, taken once when the interface is claimed. Pipe
// policies live in the handle; every transfer honours its pipe's time-out
// and zero-length-packet setting.
#include <map>
#include <new>
#include <vector>

#include <libusb.h>

#include "link/platform.h"
#include "link/posix/device_file.h"
#include "link/posix/libusb_owners.h"
#include "link/posix/usb_codes.h"
#include "link/probe_constants.h"

namespace {

struct Setting {
    USB_INTERFACE_DESCRIPTOR descriptor;
    std::vector<WINUSB_PIPE_INFORMATION> pipes;  // in the descriptor's endpoint order
};

// WinUSB's defaults: no time-out (libusb's 0 is "none" too), no
// zero-length packet.
struct PipePolicy {
    ULONG timeout_ms = 0;
    bool short_packet_terminate = false;
};

struct InterfaceHandle {
    DeviceFile* file;
    uint8_t interface_number;
    UCHAR speed;
    std::vector<Setting> settings;      // by alternate setting number
    std::map<UCHAR, PipePolicy> policies;  // by pipe identifier; absent: the defaults
};

// Any handle handed out, whether or not its device handle is still open.
InterfaceHandle* as_bound_interface(WINUSB_INTERFACE_HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return static_cast<InterfaceHandle*>(handle);
}

// A handle that may still be used: its device handle has not been closed.
InterfaceHandle* as_interface(WINUSB_INTERFACE_HANDLE handle) {
    InterfaceHandle* iface = as_bound_interface(handle);
    return iface == nullptr || iface->file->closed ? nullptr : iface;
}

WINUSB_PIPE_INFORMATION pipe_from(const libusb_endpoint_descriptor& endpoint) {
    WINUSB_PIPE_INFORMATION pipe{};
    pipe.PipeType = static_cast<USBD_PIPE_TYPE>(endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK);
    pipe.PipeId = endpoint.bEndpointAddress;
    pipe.MaximumPacketSize = static_cast<USHORT>(endpoint.wMaxPacketSize & 0x07FF);
    pipe.Interval = endpoint.bInterval;
    return pipe;
}

Setting setting_from(const libusb_interface_descriptor& interface) {
    Setting setting{};
    setting.descriptor.bLength = interface.bLength;
    setting.descriptor.bDescriptorType = interface.bDescriptorType;
    setting.descriptor.bInterfaceNumber = interface.bInterfaceNumber;
    setting.descriptor.bAlternateSetting = interface.bAlternateSetting;
    setting.descriptor.bNumEndpoints = interface.bNumEndpoints;
    setting.descriptor.bInterfaceClass = interface.bInterfaceClass;
    setting.descriptor.bInterfaceSubClass = interface.bInterfaceSubClass;
    setting.descriptor.bInterfaceProtocol = interface.bInterfaceProtocol;
    setting.descriptor.iInterface = interface.iInterface;
    for (uint8_t i = 0; i < interface.bNumEndpoints; ++i) setting.pipes.push_back(pipe_from(interface.endpoint[i]));
    return setting;
}

// The alternate settings of the claimed interface in the active configuration.
int read_settings(libusb_device_handle* usb, uint8_t interface_number, std::vector<Setting>* settings) {
    libusb_config_descriptor* raw = nullptr;
    const int result = libusb_get_active_config_descriptor(libusb_get_device(usb), &raw);
    if (result != LIBUSB_SUCCESS) return result;
    const LibusbConfig config(raw);
    for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != interface_number) continue;
        for (int alt = 0; alt < interface.num_altsetting; ++alt) settings->push_back(setting_from(interface.altsetting[alt]));
        return LIBUSB_SUCCESS;
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

const WINUSB_PIPE_INFORMATION* find_pipe(const InterfaceHandle& handle, UCHAR pipe_id) {
    // Transfers go through the pipes of alternate setting 0, the one claimed.
    for (const WINUSB_PIPE_INFORMATION& pipe : handle.settings.front().pipes) {
        if (pipe.PipeId == pipe_id) return &pipe;
    }
    return nullptr;
}

void LIBUSB_CALL mark_completed(libusb_transfer* transfer) {
    *static_cast<int*>(transfer->user_data) = 1;
}

int libusb_result_of(const libusb_transfer& transfer) {
    switch (transfer.status) {
        case LIBUSB_TRANSFER_COMPLETED: return LIBUSB_SUCCESS;
        case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
        case LIBUSB_TRANSFER_ERROR:
        case LIBUSB_TRANSFER_CANCELLED: break;
    }
    return LIBUSB_ERROR_IO;
}

// Submits the transfer and waits for it, as libusb's synchronous calls do;
// those take no transfer flags, and the zero-length packet is one. If
// waiting fails, the transfer is cancelled and its end awaited before it
// can be freed.
int run_transfer(libusb_context* context, libusb_transfer* transfer, int* done) {
    int completed = 0;
    transfer->user_data = &completed;
    transfer->callback = mark_completed;
    const int submitted = libusb_submit_transfer(transfer);
    if (submitted != LIBUSB_SUCCESS) return submitted;
    while (completed == 0) {
        const int waited = libusb_handle_events_completed(context, &completed);
        if (waited == LIBUSB_SUCCESS || waited == LIBUSB_ERROR_INTERRUPTED) continue;
        libusb_cancel_transfer(transfer);
        while (completed == 0 && libusb_handle_events_completed(context, &completed) == LIBUSB_SUCCESS) {
        }
        return waited;
    }
    *done = transfer->actual_length;
    return libusb_result_of(*transfer);
}

// One synchronous transfer on a bulk or interrupt pipe of the interface.
// An unplugged device ends it with an error: the system completes every
// pending transfer of a device that has gone.
BOOL transfer(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe_id, bool inbound, PUCHAR buffer, ULONG length,
              PULONG transferred, LPOVERLAPPED overlapped) {
    InterfaceHandle* iface = as_interface(handle);
    if (iface == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr) return fail(ERROR_NOT_SUPPORTED);  // only synchronous use is provided
    if (buffer == nullptr && length > 0) return fail(ERROR_INVALID_PARAMETER);
    if (transferred != nullptr) *transferred = 0;
    const WINUSB_PIPE_INFORMATION* pipe = find_pipe(*iface, pipe_id);
    if (pipe == nullptr || ((pipe_id & ENDPOINT_DIRECTION_IN) != 0) != inbound) return fail(ERROR_INVALID_PARAMETER);
    if (pipe->PipeType != UsbdPipeTypeBulk && pipe->PipeType != UsbdPipeTypeInterrupt) return fail(ERROR_NOT_SUPPORTED);
    if (length > static_cast<ULONG>(INT32_MAX)) return fail(ERROR_INVALID_PARAMETER);

    const PipePolicy policy = iface->policies[pipe_id];
    const LibusbTransfer request(libusb_alloc_transfer(0));
    if (!request) return fail(ERROR_NOT_ENOUGH_MEMORY);
    libusb_device_handle* usb = iface->file->usb;
    if (pipe->PipeType == UsbdPipeTypeInterrupt) {
        libusb_fill_interrupt_transfer(request.get(), usb, pipe_id, buffer, static_cast<int>(length), nullptr,
                                       nullptr, policy.timeout_ms);
    } else {
        libusb_fill_bulk_transfer(request.get(), usb, pipe_id, buffer, static_cast<int>(length), nullptr, nullptr,
                                  policy.timeout_ms);
    }
    // Only the writes that end on a full packet need the zero-length packet;
    // a system that cannot send one fails just those with ERROR_NOT_SUPPORTED.
    if (!inbound && policy.short_packet_terminate && length > 0 && pipe->MaximumPacketSize > 0 &&
        length % pipe->MaximumPacketSize == 0) {
        request->flags |= LIBUSB_TRANSFER_ADD_ZERO_PACKET;
    }
    int done = 0;
    const int result = run_transfer(iface->file->context, request.get(), &done);
    if (transferred != nullptr) *transferred = static_cast<ULONG>(done);
    return set_last_error_from_libusb(result);
}

}  // namespace

extern "C" BOOL WinUsb_Initialize(HANDLE device, PWINUSB_INTERFACE_HANDLE result) {
    DeviceFile* file = open_device_file(device);
    if (file == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (result == nullptr) return fail(ERROR_INVALID_PARAMETER);

    std::vector<Setting> settings;
    const int read = read_settings(file->usb, file->interface_number, &settings);
    if (read != LIBUSB_SUCCESS) return set_last_error_from_libusb(read);
    // A kernel driver bound to the interface makes the plain claim busy: it
    // is then detached for the claim and re-attached at release. Claiming
    // plainly first spares the usual run, with no driver bound, the re-attach
    // request at release. Another program's claim stays busy either way.
    // Systems without the notion refuse the option.
    int claimed = libusb_claim_interface(file->usb, file->interface_number);
    if (claimed == LIBUSB_ERROR_BUSY) {
        libusb_set_auto_detach_kernel_driver(file->usb, 1);
        claimed = libusb_claim_interface(file->usb, file->interface_number);
    }
    if (claimed != LIBUSB_SUCCESS) return set_last_error_from_libusb(claimed);

    auto* iface = new (std::nothrow) InterfaceHandle{
        file, file->interface_number, winusb_speed_from_libusb(libusb_get_device_speed(libusb_get_device(file->usb))),
        std::move(settings), {}};
    if (iface == nullptr) {
        libusb_release_interface(file->usb, file->interface_number);
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    device_file_acquire(file);
    *result = iface;
    return succeed();
}

extern "C" BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
    InterfaceHandle* iface = as_bound_interface(handle);
    if (iface == nullptr) return fail(ERROR_INVALID_HANDLE);
    // Releasing a device that has gone fails; the handle is freed all the same.
    libusb_release_interface(iface->file->usb, iface->interface_number);
    device_file_release(iface->file);
    delete iface;
    return succeed();
}

extern "C" BOOL WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE handle, ULONG type, PULONG length,
                                              PVOID buffer) {
    const InterfaceHandle* iface = as_interface(handle);
    if (iface == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (type != DEVICE_SPEED || length == nullptr || buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (*length < sizeof(UCHAR)) {
        *length = sizeof(UCHAR);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    *static_cast<UCHAR*>(buffer) = iface->speed;
    *length = sizeof(UCHAR);
    return succeed();
}

extern "C" BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate,
                                              PUSB_INTERFACE_DESCRIPTOR descriptor) {
    const InterfaceHandle* iface = as_interface(handle);
    if (iface == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (descriptor == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (alternate >= iface->settings.size()) return fail(ERROR_NO_MORE_ITEMS);
    *descriptor = iface->settings[alternate].descriptor;
    return succeed();
}

extern "C" BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate, UCHAR index,
                                 PWINUSB_PIPE_INFORMATION pipe) {
    const InterfaceHandle* iface = as_interface(handle);
    if (iface == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (pipe == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (alternate >= iface->settings.size()) return fail(ERROR_NO_MORE_ITEMS);
    const std::vector<WINUSB_PIPE_INFORMATION>& pipes = iface->settings[alternate].pipes;
    if (index >= pipes.size()) return fail(ERROR_NO_MORE_ITEMS);
    *pipe = pipes[index];
    return succeed();
}

extern "C" BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                                 PULONG transferred, LPOVERLAPPED overlapped) {
    return transfer(handle, pipe, false, buffer, length, transferred, overlapped);
}

extern "C" BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                                PULONG transferred, LPOVERLAPPED overlapped) {
    return transfer(handle, pipe, true, buffer, length, transferred, overlapped);
}

extern "C" BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe_id, ULONG type, ULONG length,
                                     PVOID value) {
    InterfaceHandle* iface = as_interface(handle);
    if (iface == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (find_pipe(*iface, pipe_id) == nullptr || value == nullptr) return fail(ERROR_INVALID_PARAMETER);
    switch (type) {
        case SHORT_PACKET_TERMINATE:
            if (length != sizeof(UCHAR) || (pipe_id & ENDPOINT_DIRECTION_IN) != 0) return fail(ERROR_INVALID_PARAMETER);
            iface->policies[pipe_id].short_packet_terminate = *static_cast<const UCHAR*>(value) != 0;
            return succeed();
        case PIPE_TRANSFER_TIMEOUT:
            if (length != sizeof(ULONG)) return fail(ERROR_INVALID_PARAMETER);
            iface->policies[pipe_id].timeout_ms = *static_cast<const ULONG*>(value);
            return succeed();
        default:
            return fail(ERROR_NOT_SUPPORTED);
    }
}
