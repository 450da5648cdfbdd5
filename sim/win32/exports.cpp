// SetupAPI, the Configuration Manager and WinUSB over the engine, for both
// adapters: each call is recorded, takes an injected outcome when one
// strikes, and is otherwise served by the engine (setupapi.h, winusb.h).
#include "sim/win32/exports.h"

#include <cstring>

#include "sim/win32/platform_codes.h"
#include "sim/win32/setupapi.h"
#include "sim/win32/winusb.h"

#ifdef _WIN32
// The function is defined as sim_<name>, which leaves the SDK's own declaration of name free for
// decltype(&name) in FOREIGN to take the type from.
#define ENGINE_CALL(type, name) extern "C" __declspec(dllexport) type WINAPI sim_##name
// Wine's own function of that name, with the type the SDK declares for it.
#define FOREIGN(test, name, ...) \
    if (test) return reinterpret_cast<decltype(&name)>(reinterpret_cast<void*>(adapter_real_setupapi(#name)))(__VA_ARGS__)
#else
// Outside Windows the function takes the platform name itself. FOREIGN then expands to nothing, so
// the parameters that only it would read are marked maybe_unused in the signatures below.
#define ENGINE_CALL(type, name) extern "C" type name
#define FOREIGN(test, name, ...)
#endif

namespace {

// Turns a handle into the integer form that the records and the engine's handle parameters use.
// The handle is never dereferenced here.
uintptr_t id(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// Ends a call: its record, the adapter's turn, then the last error (the
// adapter's files must not leave theirs). TRUE on success.
BOOL end(Win32Engine& engine, Win32Call& call, uint32_t error) {
    // The record must be complete before adapter_done, which may drop it, so call must not be read
    // after that. SetLastError comes last because the adapter's own work may change the last
    // error.
    call_end(call, error);
    adapter_done(engine, call);
    SetLastError(error);
    return error == 0 ? TRUE : FALSE;
}

// Ends a call with its injected outcome.
BOOL injected(Win32Engine& engine, Win32Call& call) {
    // An injected error of 0 makes the call return TRUE although the engine was never asked, so
    // the caller's output records stay as they were.
    return end(engine, call, engine.calls.injected_error);
}

// The Configuration Manager answers with its own codes and leaves the last
// error alone; an injected failure is that code.
CONFIGRET end_cm(Win32Engine& engine, Win32Call& call, uint32_t result) {
    // The result is returned from the parameter and not from the record, which may be gone once
    // adapter_done has run.
    call_end(call, result);
    adapter_done(engine, call);
    return result;
}

// The start every pipe transfer's record shares.
Win32Call& begin_transfer(Win32Engine& engine, const char* function, WINUSB_INTERFACE_HANDLE iface, UCHAR pipe,
                          ULONG length, PULONG transferred, LPOVERLAPPED overlapped) {
    // Called before the check for an injected outcome, so a transfer that is made to fail still
    // shows its handle, pipe and length in the record.
    Win32Call& call = call_begin(engine.calls, function);
    call.handle = id(iface);
    call.pipe = pipe;
    call.length = length;
    call.overlapped = overlapped != nullptr;
    // Clearing the count here covers the paths that never reach the engine: after an injected
    // outcome the caller reads 0 bytes and not a stale number.
    if (transferred != nullptr) *transferred = 0;
    return call;
}

}  // namespace

ENGINE_CALL(HDEVINFO, SetupDiGetClassDevsW)(const GUID* class_guid, [[maybe_unused]] PCWSTR enumerator,
                                         [[maybe_unused]] HWND parent, DWORD flags) {
    // The foreign test stands before call_begin in each SetupAPI and Configuration Manager call,
    // so a call passed on to Wine leaves no record and takes no injected outcome.
    FOREIGN(adapter_foreign_class(class_guid, flags), SetupDiGetClassDevsW, class_guid, enumerator, parent, flags);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiGetClassDevsW");
    call.flags = flags;
    if (class_guid != nullptr) std::memcpy(call.interface_class, class_guid, sizeof call.interface_class);
    // An injected outcome goes before the null check: with an injected error the caller gets that
    // code even when class_guid is null.
    const uint32_t error = engine.calls.injected ? engine.calls.injected_error
                           : class_guid == nullptr ? w32::invalid_parameter
                                                   : w32::success;
    // An injected success is an empty set.
    const bool listed = !engine.calls.injected && (flags & DIGCF_DEVICEINTERFACE) != 0;
    // A set is made only when the call is to succeed. Without DIGCF_DEVICEINTERFACE, listed is
    // false, but the engine is still asked for a set and the caller still gets a handle to
    // destroy.
    if (error == 0) {
        Win32Guid wanted;
        // The bytes are copied because the SDK's GUID and the engine's Win32Guid are separate
        // types; platform_codes.h asserts that their sizes agree.
        std::memcpy(&wanted, class_guid, sizeof wanted);
        call.result = engine_class_devs(engine, wanted, listed, (flags & DIGCF_PRESENT) != 0);
    }
    // The handle is taken out of the record first, since end may let the adapter drop the record.
    // Failure is INVALID_HANDLE_VALUE here, not null, so callers must compare with that.
    const uintptr_t set = call.result;
    return end(engine, call, error) ? reinterpret_cast<HDEVINFO>(set) : INVALID_HANDLE_VALUE;
}

ENGINE_CALL(BOOL, SetupDiEnumDeviceInfo)(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) {
    FOREIGN(adapter_foreign_set(set), SetupDiEnumDeviceInfo, set, index, info);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiEnumDeviceInfo");
    call.handle = id(set);
    call.index = index;
    // Returning here skips the engine, so info is not filled, not even when the injected outcome
    // is success.
    if (engine.calls.injected) return injected(engine, call);
    return end(engine, call, engine_enum_device_info(engine, id(set), index, info));
}

ENGINE_CALL(BOOL, SetupDiEnumDeviceInterfaces)(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* interface_class,
                                               DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    FOREIGN(adapter_foreign_set(set), SetupDiEnumDeviceInterfaces, set, info, interface_class, index, data);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiEnumDeviceInterfaces");
    call.handle = id(set);
    call.index = index;
    // The class is copied before the injection check, so the record names what was asked for
    // whatever the outcome. A null class leaves the field as call_begin set it.
    if (interface_class != nullptr) std::memcpy(call.interface_class, interface_class, sizeof call.interface_class);
    if (engine.calls.injected) return injected(engine, call);
    return end(engine, call, engine_enum_device_interfaces(engine, id(set), info, interface_class, index, data));
}

ENGINE_CALL(BOOL, SetupDiGetDeviceInterfaceDetailW)(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                    PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detail_size,
                                                    PDWORD required_size, PSP_DEVINFO_DATA info) {
    FOREIGN(adapter_foreign_set(set), SetupDiGetDeviceInterfaceDetailW, set, data, detail, detail_size, required_size,
            info);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiGetDeviceInterfaceDetailW");
    call.handle = id(set);
    call.length = detail_size;
    // The address of the caller's detail buffer is kept as the result, which tells the size query
    // (null, so 0) from the call that fetches the path.
    call.result = id(detail);
    if (engine.calls.injected) return injected(engine, call);
    return end(engine, call,
               engine_device_interface_detail(engine, id(set), data, detail, detail_size, required_size, info));
}

ENGINE_CALL(BOOL, SetupDiDestroyDeviceInfoList)(HDEVINFO set) {
    FOREIGN(adapter_foreign_set(set), SetupDiDestroyDeviceInfoList, set);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiDestroyDeviceInfoList");
    call.handle = id(set);
    // An injected outcome leaves the set alive in the engine, even when the caller is told that it
    // was destroyed.
    if (engine.calls.injected) return injected(engine, call);
    return end(engine, call, engine_destroy_set(engine, id(set)));
}

ENGINE_CALL(BOOL, SetupDiGetDeviceInstanceIdW)(HDEVINFO set, PSP_DEVINFO_DATA info, LPWSTR instance_id,
                                               DWORD id_size, PDWORD required) {
    FOREIGN(adapter_foreign_set(set), SetupDiGetDeviceInstanceIdW, set, info, instance_id, id_size, required);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "SetupDiGetDeviceInstanceIdW");
    call.handle = id(set);
    call.length = id_size;
    if (engine.calls.injected) return injected(engine, call);
    // The cast below is only sound while both character types have the same width. id_size counts
    // characters, not bytes.
    static_assert(sizeof(WCHAR) == sizeof(wchar_t));
    return end(engine, call,
               engine_device_instance_id(engine, id(set), info, reinterpret_cast<wchar_t*>(instance_id), id_size,
                                         required));
}

ENGINE_CALL(CONFIGRET, CM_Get_Parent)(PDEVINST parent, DEVINST devnode, [[maybe_unused]] ULONG flags) {
    FOREIGN(adapter_foreign_devnode(devnode), CM_Get_Parent, parent, devnode, flags);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "CM_Get_Parent");
    // The Configuration Manager calls have no handle to record, so the devnode goes into the index
    // field.
    call.index = devnode;
    if (engine.calls.injected) return end_cm(engine, call, engine.calls.injected_error);
    uint32_t found = 0;
    // The engine is told of a null parent by a null pointer of its own and must answer that with a
    // failure, because the next line writes through parent on any success.
    const uint32_t result = engine_parent_devnode(engine, devnode, parent == nullptr ? nullptr : &found);
    if (result == cr::success) *parent = found;
    return end_cm(engine, call, result);
}

ENGINE_CALL(CONFIGRET, CM_Get_Device_IDW)(DEVINST devnode, LPWSTR buffer, ULONG length, [[maybe_unused]] ULONG flags) {
    FOREIGN(adapter_foreign_devnode(devnode), CM_Get_Device_IDW, devnode, buffer, length, flags);
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "CM_Get_Device_IDW");
    call.index = devnode;
    call.length = length;
    // The injected code is returned as a CONFIGRET, so it has to be one of the Configuration
    // Manager's codes and not a Win32 error.
    if (engine.calls.injected) return end_cm(engine, call, engine.calls.injected_error);
    return end_cm(engine, call, engine_device_id(engine, devnode, reinterpret_cast<wchar_t*>(buffer), length));
}

// An injected success has no effect here: the call needs its handle.
ENGINE_CALL(BOOL, WinUsb_Initialize)(HANDLE device, PWINUSB_INTERFACE_HANDLE iface) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_Initialize");
    call.handle = id(device);
    // This runs before the injection check because the adapter may also fill in the call's path,
    // which a failed call's record should show too.
    const uintptr_t bound = adapter_device(engine, device, call);
    // Only an injected failure ends the call here. With an injected error of 0 the engine still
    // runs, and its own result is the one returned.
    if (engine.calls.injected && engine.calls.injected_error != 0) return injected(engine, call);
    // The engine learns only whether iface was given. It has to fail when it was not, since the
    // new handle is stored through iface on success. The handle goes by way of call.result, so the
    // record holds it as well.
    const uint32_t error = engine_initialize(engine, bound, iface != nullptr, &call.result);
    if (error == 0) *iface = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(call.result);
    return end(engine, call, error);
}

ENGINE_CALL(BOOL, WinUsb_Free)(WINUSB_INTERFACE_HANDLE iface) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_Free");
    call.handle = id(iface);
    if (engine.calls.injected) return injected(engine, call);
    // The handle value goes to the engine as it stands, not through adapter_interface as in the
    // queries and transfers below.
    return end(engine, call, engine_free(engine, id(iface)));
}

ENGINE_CALL(BOOL, WinUsb_QueryDeviceInformation)(WINUSB_INTERFACE_HANDLE iface, ULONG type, PULONG length,
                                                 PVOID buffer) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_QueryDeviceInformation");
    call.handle = id(iface);
    call.index = type;
    // The length is both input and output, so the caller's value is recorded before the engine
    // gets the pointer.
    if (length != nullptr) call.length = *length;
    if (engine.calls.injected) return injected(engine, call);
    return end(engine, call,
               engine_query_device_information(engine, adapter_interface(engine, iface), type, length, buffer));
}

ENGINE_CALL(BOOL, WinUsb_QueryInterfaceSettings)(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate,
                                                 PUSB_INTERFACE_DESCRIPTOR descriptor) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_QueryInterfaceSettings");
    call.handle = id(iface);
    call.index = alternate;
    if (engine.calls.injected) return injected(engine, call);
    return end(engine, call,
               engine_query_interface_settings(engine, adapter_interface(engine, iface), alternate, descriptor));
}

ENGINE_CALL(BOOL, WinUsb_QueryPipe)(WINUSB_INTERFACE_HANDLE iface, UCHAR alternate, UCHAR index,
                                    PWINUSB_PIPE_INFORMATION pipe) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_QueryPipe");
    call.handle = id(iface);
    // The index field holds the pipe's index within the setting; the alternate setting goes to the
    // engine but not into the record.
    call.index = index;
    if (engine.calls.injected) return injected(engine, call);
    return end(engine, call,
               engine_query_pipe_information(engine, adapter_interface(engine, iface), alternate, index, pipe));
}

ENGINE_CALL(BOOL, WinUsb_WritePipe)(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, PUCHAR buffer, ULONG length,
                                    PULONG transferred, LPOVERLAPPED overlapped) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = begin_transfer(engine, "WinUsb_WritePipe", iface, pipe, length, transferred, overlapped);
    // The data is copied before the injection check, so the record shows what the caller tried to
    // send even if the write is made to fail. Nothing is copied when recording is off.
    if (buffer != nullptr && engine.calls.recording) call.bytes.assign(buffer, buffer + length);
    if (engine.calls.injected) return injected(engine, call);
    TransferNote note;
    const uint32_t error = engine_write_pipe(engine, adapter_interface(engine, iface), pipe, buffer, length,
                                             transferred, overlapped, &note);
    // The engine reports through note the timeout, the zero packet and the byte count. They must
    // be moved into the record before end, after which the record may be gone.
    call.timeout = note.timeout_ms;
    call.zero_packet = note.zero_packet;
    call.result = note.done;
    return end(engine, call, error);
}

ENGINE_CALL(BOOL, WinUsb_ReadPipe)(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, PUCHAR buffer, ULONG length,
                                   PULONG transferred, LPOVERLAPPED overlapped) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = begin_transfer(engine, "WinUsb_ReadPipe", iface, pipe, length, transferred, overlapped);
    if (engine.calls.injected) return injected(engine, call);
    // The engine calls this back when the read has to wait. The time is assigned and not added, so
    // after several waits the record would hold the last one.
    const auto wait = [&](uint64_t milliseconds) { call.waited_ms = adapter_wait(engine, milliseconds); };
    TransferNote note;
    const uint32_t error = engine_read_pipe(engine, adapter_interface(engine, iface), pipe, buffer, length,
                                            transferred, overlapped, &note, wait);
    call.timeout = note.timeout_ms;
    call.result = note.done;
    // Read data exists only after the engine has run, and only the bytes delivered are kept: a
    // read with length 64 that gets 5 bytes records 5. A failed read records none.
    if (engine.calls.recording && error == 0) call.bytes.assign(buffer, buffer + note.done);
    return end(engine, call, error);
}

ENGINE_CALL(BOOL, WinUsb_SetPipePolicy)(WINUSB_INTERFACE_HANDLE iface, UCHAR pipe, ULONG type, ULONG length,
                                        PVOID value) {
    Win32Engine& engine = adapter_engine();
    Win32Call& call = call_begin(engine.calls, "WinUsb_SetPipePolicy");
    call.handle = id(iface);
    call.pipe = pipe;
    call.index = type;
    call.length = length;
    // The policy value is kept as raw bytes, since its type depends on the policy. On a
    // little-endian machine a ULONG of 1000 with length 4 is recorded as e8 03 00 00.
    if (value != nullptr && engine.calls.recording) {
        const auto* bytes = static_cast<const uint8_t*>(value);
        call.bytes.assign(bytes, bytes + length);
    }
    if (engine.calls.injected) return injected(engine, call);
    return end(engine, call,
               engine_set_policy(engine, adapter_interface(engine, iface), pipe, type, length, value));
}
