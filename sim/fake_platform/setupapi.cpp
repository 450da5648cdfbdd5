// SetupAPI in process: each call recorded and open to injected failures,
// then served by the engine (sim/win32/setupapi.h).
#include <cstring>

#include "sim/fake_platform/fake_state.h"
#include "sim/win32/setupapi.h"

extern "C" HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR, HWND, DWORD flags) {
    FakeCall& call = fake_begin(__func__);
    call.flags = flags;
    if (class_guid != nullptr) call.interface_class = *class_guid;
    // An injection is looked at before the argument, so its code wins over
    // ERROR_INVALID_PARAMETER.
    const DWORD error = fake_injection().strikes ? fake_injection().error
                        : class_guid == nullptr  ? ERROR_INVALID_PARAMETER
                                                 : ERROR_SUCCESS;
    fake_end(call, error);
    // An injected success has error 0 and goes on past this return, so the caller still receives a
    // set handle from the engine that it can enumerate and destroy.
    if (error != 0) return INVALID_HANDLE_VALUE;
    // An injected success is an empty set.
    const bool listed = !fake_injection().strikes && (flags & DIGCF_DEVICEINTERFACE) != 0;
    // GUID and Win32Guid are separate types, so the bytes are copied rather than read through a
    // cast pointer.
    Win32Guid wanted;
    std::memcpy(&wanted, class_guid, sizeof wanted);
    // A set asked for without DIGCF_DEVICEINTERFACE is created too, but with listed false. The
    // same value is recorded and returned, so a test can match later calls on the set to this one.
    call.result = engine_class_devs(fake_engine(), wanted, listed, flags & DIGCF_PRESENT);
    return fake_handle(call.result);
}

extern "C" BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(set);
    call.index = index;
    // A strike returns before the engine runs, so info keeps what the caller had in it. The set
    // and index are recorded first and show up for failed calls as well.
    if (fake_injection().strikes) return fake_injected(call);
    return fake_end(call, engine_enum_device_info(fake_engine(), fake_id(set), index, info));
}

extern "C" BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* interface_class,
                                            DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(set);
    call.index = index;
    // The null check protects only the copy into the record; the engine receives the pointer as it
    // came and decides what null means.
    if (interface_class != nullptr) call.interface_class = *interface_class;
    if (fake_injection().strikes) return fake_injected(call);
    return fake_end(call,
                    engine_enum_device_interfaces(fake_engine(), fake_id(set), info, interface_class, index, data));
}

extern "C" BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detail_size,
                                                 PDWORD required_size, PSP_DEVINFO_DATA info) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(set);
    call.length = detail_size;
    // The buffer's address is recorded as the result, which tells the two usual calls apart: 0 for
    // the one that only asks for the size, nonzero for the one that fetches the path.
    call.result = fake_id(detail);
    if (fake_injection().strikes) return fake_injected(call);
    return fake_end(call, engine_device_interface_detail(fake_engine(), fake_id(set), data, detail, detail_size,
                                                         required_size, info));
}

extern "C" BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(set);
    // After an injected failure the set still exists in the engine, because engine_destroy_set was
    // not reached.
    if (fake_injection().strikes) return fake_injected(call);
    return fake_end(call, engine_destroy_set(fake_engine(), fake_id(set)));
}

extern "C" BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA info, LPWSTR id, DWORD id_size,
                                            PDWORD required) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(set);
    // This length counts characters, whereas the one SetupDiGetDeviceInterfaceDetailW records is
    // in bytes.
    call.length = id_size;
    if (fake_injection().strikes) return fake_injected(call);
    return fake_end(call, engine_device_instance_id(fake_engine(), fake_id(set), info, id, id_size, required));
}

// The Configuration Manager answers with its own codes and leaves the last
// error alone; an injected failure is that code.
extern "C" CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devnode, ULONG) {
    FakeCall& call = fake_begin(__func__);
    call.index = devnode;
    const uint32_t result =
        fake_injection().strikes ? fake_injection().error : engine_parent_devnode(fake_engine(), devnode, parent);
    // The record is completed by hand because fake_end would also store the code in last_error. An
    // injected code of 0 comes back as CR_SUCCESS with *parent unwritten.
    call.ok = result == CR_SUCCESS;
    call.error = result;
    return result;
}

extern "C" CONFIGRET CM_Get_Device_IDW(DEVINST devnode, LPWSTR buffer, ULONG length, ULONG) {
    FakeCall& call = fake_begin(__func__);
    call.index = devnode;
    call.length = length;
    // As in CM_Get_Parent, an injected code replaces the engine's answer and leaves the buffer
    // untouched.
    const uint32_t result =
        fake_injection().strikes ? fake_injection().error : engine_device_id(fake_engine(), devnode, buffer, length);
    call.ok = result == CR_SUCCESS;
    call.error = result;
    return result;
}
