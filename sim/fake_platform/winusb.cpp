// WinUSB in process: each call recorded and open to injected failures,
// then served by the engine (sim/win32/winusb.h). Reads wait on the
// virtual clock (fake_platform.h).
#include "sim/fake_platform/fake_state.h"
#include "sim/win32/winusb.h"

namespace {

// The start every pipe transfer's record shares.
FakeCall& begin_transfer(const char* function, WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, ULONG length,
                         PULONG transferred, LPOVERLAPPED overlapped) {
    // The caller passes its own __func__, since the name used here would record the helper instead
    // of the WinUSB function.
    FakeCall& call = fake_begin(function);
    call.handle = fake_id(iface);
    call.pipe = pipe;
    call.length = length;
    call.overlapped = overlapped != nullptr;
    // The count is cleared before an injection or the engine can end the transfer, so a call that
    // fails early reports 0 bytes and not whatever the caller's variable held.
    if (transferred != nullptr) *transferred = 0;
    return call;
}

}  // namespace

extern "C" BOOL WinUsb_Initialize(HANDLE device, PWINUSB_INTERFACE_HANDLE iface) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(device);
    // Unlike the other calls here, this one tests for an injected error and not for any strike. An
    // injected success still goes through the engine, because the caller needs an interface handle
    // it can use.
    if (fake_injected_error() != 0) return fake_injected(call);
    // The engine is told only whether iface is null and writes the new handle into the record. The
    // store through iface below relies on it returning an error when that flag is false.
    const uint32_t error = engine_initialize(fake_engine(), fake_id(device), iface != nullptr, &call.result);
    if (error == 0) *iface = fake_handle(call.result);
    return fake_end(call, error);
}

extern "C" BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE iface) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(iface);
    // An injected outcome leaves the interface initialized in the engine, since engine_free is not
    // called.
    if (fake_injection().strikes) return fake_injected(call);
    return fake_end(call, engine_free(fake_engine(), fake_id(iface)));
}

extern "C" BOOL WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE iface, ULONG type, PULONG length,
                                              PVOID buffer) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(iface);
    call.index = type;
    // The length is both input and output: the record takes the caller's buffer size before the
    // engine can replace it.
    if (length != nullptr) call.length = *length;
    if (fake_injection().strikes) return fake_injected(call);
    return fake_end(call, engine_query_device_information(fake_engine(), fake_id(iface), type, length, buffer));
}

extern "C" BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate,
                                              PUSB_INTERFACE_DESCRIPTOR descriptor) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(iface);
    call.index = alternate;
    if (fake_injection().strikes) return fake_injected(call);
    return fake_end(call, engine_query_interface_settings(fake_engine(), fake_id(iface), alternate, descriptor));
}

extern "C" BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate, UCHAR index,
                                 PWINUSB_PIPE_INFORMATION pipe) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(iface);
    // Only the pipe's index is recorded; the alternate setting goes to the engine alone.
    call.index = index;
    if (fake_injection().strikes) return fake_injected(call);
    return fake_end(call, engine_query_pipe_information(fake_engine(), fake_id(iface), alternate, index, pipe));
}

extern "C" BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, PUCHAR buffer, ULONG length,
                                 PULONG transferred, LPOVERLAPPED overlapped) {
    FakeCall& call = begin_transfer(__func__, iface, pipe, length, transferred, overlapped);
    // The bytes are recorded ahead of the injection check, so a write that is made to fail still
    // shows what the caller tried to send. The whole buffer is kept, even if fewer bytes are then
    // transferred.
    if (buffer != nullptr && fake_recording()) call.bytes.assign(buffer, buffer + length);
    if (fake_injection().strikes) return fake_injected(call);
    TransferNote note;
    const uint32_t error =
        engine_write_pipe(fake_engine(), fake_id(iface), pipe, buffer, length, transferred, overlapped, &note);
    // The note is copied whatever the error, so a failed transfer's record also shows the timeout
    // and the count the engine noted.
    call.timeout = note.timeout_ms;
    call.zero_packet = note.zero_packet;
    call.result = note.done;
    return fake_end(call, error);
}

extern "C" BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, PUCHAR buffer, ULONG length,
                                PULONG transferred, LPOVERLAPPED overlapped) {
    FakeCall& call = begin_transfer(__func__, iface, pipe, length, transferred, overlapped);
    if (fake_injection().strikes) return fake_injected(call);
    Win32Engine& engine = fake_engine();
    // The virtual clock cannot wait for ever: it moves by a day instead.
    const auto wait = [&](uint64_t milliseconds) {
        // The wait ends at once in real time: waiting 2000 ms adds 2000 to now_ms. The engine that
        // called this holds the same clock, so it finds the time already passed when the wait
        // returns.
        call.waited_ms = milliseconds == ENGINE_FOREVER ? FAKE_FOREVER_MS : milliseconds;
        engine.now_ms += call.waited_ms;
    };
    TransferNote note;
    const uint32_t error =
        engine_read_pipe(engine, fake_id(iface), pipe, buffer, length, transferred, overlapped, &note, wait);
    call.timeout = note.timeout_ms;
    call.result = note.done;
    // Only a successful read is kept, and only the part that was filled: 12 bytes arriving in a
    // 64-byte buffer record 12.
    if (fake_recording() && error == 0) call.bytes.assign(buffer, buffer + note.done);
    return fake_end(call, error);
}

extern "C" BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, ULONG type, ULONG length,
                                     PVOID value) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(iface);
    call.pipe = pipe;
    call.index = type;
    call.length = length;
    if (value != nullptr && fake_recording()) {
        // The value is recorded as raw bytes because its type depends on the policy. A ULONG
        // timeout of 1000 ms appears as E8 03 00 00.
        const auto* bytes = static_cast<const uint8_t*>(value);
        call.bytes.assign(bytes, bytes + length);
    }
    if (fake_injection().strikes) return fake_injected(call);
    return fake_end(call, engine_set_policy(fake_engine(), fake_id(iface), pipe, type, length, value));
}
