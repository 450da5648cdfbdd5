// WinUSB over the emulated probes. WinUsb_Initialize knows the probe by the
// file the program opened at its device path; transfers go to and from the
// probe's firmware model, synchronously (WinUSB's default pipe policy: no
// time-out, a reply longer than the read stays queued for the next read).
#include <windows.h>
// winusb.h needs windows.h first.
#include <winusb.h>

#include <string>

#include "sim/win/engine.h"

namespace {

constexpr UCHAR ENDPOINT_DIRECTION_IN = 0x80;

static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9 && sizeof(WINUSB_PIPE_INFORMATION) == 12);

struct Interface {
    size_t probe;
};

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The opened file's own name: the last component of its final path.
std::wstring opened_name(HANDLE device) {
    wchar_t path[1024];
    const DWORD length = GetFinalPathNameByHandleW(device, path, 1024, 0);
    if (length == 0 || length >= 1024) return {};
    std::wstring name(path, length);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
    return name;
}

EngineProbe* probe_of(Engine& state, WINUSB_INTERFACE_HANDLE iface) {
    if (state.interfaces.count(iface) == 0) return nullptr;
    return &state.probes[static_cast<Interface*>(iface)->probe];
}

const EngineEndpoint* bulk_endpoint(const Engine& state, UCHAR pipe, bool in) {
    for (const EngineEndpoint& endpoint : state.config.endpoints) {
        if (endpoint.address == pipe && endpoint.type == UsbdPipeTypeBulk &&
            ((pipe & ENDPOINT_DIRECTION_IN) != 0) == in) {
            return &endpoint;
        }
    }
    return nullptr;
}

USHORT packet_size(UCHAR speed) {
    return speed >= 3 ? 512 : speed == 1 ? 8 : 64;
}

DWORD transfer_error(ProbeStatus status) {
    switch (status) {
        case ProbeStatus::failed: return ERROR_GEN_FAILURE;
        case ProbeStatus::unplugged: return ERROR_BAD_COMMAND;
        case ProbeStatus::no_reply: return ERROR_SEM_TIMEOUT;
        case ProbeStatus::ok:
        case ProbeStatus::overflow: break;
    }
    return ERROR_SUCCESS;
}

// The bytes of one transfer, for the trace.
std::string hex(const UCHAR* bytes, ULONG length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (ULONG i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

void note_talking(Engine& state, const EngineProbe* probe) {
    state.talking_probe = static_cast<int>(probe - state.probes.data());
}

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_Initialize(HANDLE device, PWINUSB_INTERFACE_HANDLE iface) {
    Engine& state = engine();
    const std::wstring name = opened_name(device);
    engine_trace(state, "WinUsb_Initialize %ls", name.c_str());
    if (engine_injected_failure(state, "WinUsb_Initialize")) return FALSE;
    if (iface == nullptr) return fail(ERROR_INVALID_PARAMETER);
    for (size_t i = 0; i < state.probes.size(); ++i) {
        if (!name.empty() && state.probes[i].file_name == name) {
            if (state.probes[i].model.unplugged) return fail(ERROR_BAD_COMMAND);
            auto* bound = new Interface{i};
            state.interfaces.insert(bound);
            *iface = bound;
            return succeed();
        }
    }
    return fail(ERROR_INVALID_HANDLE);
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_Free(WINUSB_INTERFACE_HANDLE iface) {
    Engine& state = engine();
    engine_trace(state, "WinUsb_Free");
    if (state.interfaces.erase(iface) == 0) return fail(ERROR_INVALID_HANDLE);
    delete static_cast<Interface*>(iface);
    engine_flush_log(state);
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE iface,
                                                                               ULONG type, PULONG length,
                                                                               PVOID buffer) {
    Engine& state = engine();
    engine_trace(state, "WinUsb_QueryDeviceInformation %lu", type);
    if (engine_injected_failure(state, "WinUsb_QueryDeviceInformation")) return FALSE;
    if (probe_of(state, iface) == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (length == nullptr || buffer == nullptr || type != DEVICE_SPEED) return fail(ERROR_INVALID_PARAMETER);
    if (*length < 1) return fail(ERROR_INSUFFICIENT_BUFFER);
    *static_cast<UCHAR*>(buffer) = state.config.speed;
    *length = 1;
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE iface,
                                                                               UCHAR alternate,
                                                                               PUSB_INTERFACE_DESCRIPTOR descriptor) {
    Engine& state = engine();
    engine_trace(state, "WinUsb_QueryInterfaceSettings %u", alternate);
    if (engine_injected_failure(state, "WinUsb_QueryInterfaceSettings")) return FALSE;
    if (probe_of(state, iface) == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (descriptor == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (alternate != 0) return fail(ERROR_NO_MORE_ITEMS);
    descriptor->bLength = sizeof(USB_INTERFACE_DESCRIPTOR);
    descriptor->bDescriptorType = USB_INTERFACE_DESCRIPTOR_TYPE;
    descriptor->bInterfaceNumber = 0;
    descriptor->bAlternateSetting = 0;
    descriptor->bNumEndpoints = static_cast<UCHAR>(state.config.endpoints.size());
    descriptor->bInterfaceClass = 0xFF;  // vendor specific
    descriptor->bInterfaceSubClass = 0;
    descriptor->bInterfaceProtocol = 0;
    descriptor->iInterface = 0;
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate,
                                                                  UCHAR index, PWINUSB_PIPE_INFORMATION pipe) {
    Engine& state = engine();
    engine_trace(state, "WinUsb_QueryPipe %u", index);
    const std::string call = "WinUsb_QueryPipe" + std::to_string(index);
    if (engine_injected_failure(state, call.c_str())) return FALSE;
    if (probe_of(state, iface) == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (pipe == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (alternate != 0 || index >= state.config.endpoints.size()) return fail(ERROR_NO_MORE_ITEMS);
    const EngineEndpoint& endpoint = state.config.endpoints[index];
    pipe->PipeType = static_cast<USBD_PIPE_TYPE>(endpoint.type);
    pipe->PipeId = endpoint.address;
    pipe->MaximumPacketSize = packet_size(state.config.speed);
    pipe->Interval = 0;
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe,
                                                                  PUCHAR buffer, ULONG length, PULONG transferred,
                                                                  LPOVERLAPPED overlapped) {
    Engine& state = engine();
    engine_trace(state, "WinUsb_WritePipe 0x%02x %s", pipe, buffer == nullptr ? "" : hex(buffer, length).c_str());
    if (transferred != nullptr) *transferred = 0;
    EngineProbe* probe = probe_of(state, iface);
    if (probe == nullptr) return fail(ERROR_INVALID_HANDLE);
    if ((buffer == nullptr && length != 0) || transferred == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (overlapped != nullptr) return fail(ERROR_NOT_SUPPORTED);  // the program never issues overlapped I/O
    if (bulk_endpoint(state, pipe, false) == nullptr) return fail(ERROR_INVALID_PARAMETER);

    note_talking(state, probe);
    const ProbeStatus status = probe_receive(probe->model, buffer, length);
    engine_flush_log(state);
    if (status != ProbeStatus::ok) return fail(transfer_error(status));
    *transferred = length;
    return succeed();
}

extern "C" __declspec(dllexport) BOOL WINAPI sim_WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe,
                                                                 PUCHAR buffer, ULONG length, PULONG transferred,
                                                                 LPOVERLAPPED overlapped) {
    Engine& state = engine();
    if (transferred != nullptr) *transferred = 0;
    EngineProbe* probe = probe_of(state, iface);
    if (probe == nullptr) return fail(ERROR_INVALID_HANDLE);
    if ((buffer == nullptr && length != 0) || transferred == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (overlapped != nullptr) return fail(ERROR_NOT_SUPPORTED);
    if (bulk_endpoint(state, pipe, true) == nullptr) return fail(ERROR_INVALID_PARAMETER);

    size_t received = 0;
    const ProbeStatus status = probe_reply(probe->model, buffer, length, &received);
    engine_trace(state, "WinUsb_ReadPipe 0x%02x %lu -> %s", pipe, length, hex(buffer, static_cast<ULONG>(received)).c_str());
    if (status != ProbeStatus::ok && status != ProbeStatus::overflow) return fail(transfer_error(status));
    *transferred = static_cast<ULONG>(received);
    return succeed();
}
