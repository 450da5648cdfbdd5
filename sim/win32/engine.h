// The Win32 contract of link/platform.h over emulated probes, written once:
// device information sets, device paths and handles, WinUSB interface
// handles, pipe policies and bulk transfers carried to and from the probe
// model, each failure with its Win32 code. Plain C++, built everywhere.
// The calls themselves, which fill the API's records, are setupapi.cpp and
// winusb.cpp, compiled into both adapters against link/platform.h:
// sim/fake_platform in process (the Linux unit suites) and sim/win in the
// test DLLs under Wine. The adapters own the handles the system owns and
// the clock a read waits on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/probe_model.h"
#include "sim/win32/calls.h"

// Win32 error codes, by link/platform.h's names in lower case (the SDK's
// own are macros on Windows).
namespace w32 {
inline constexpr uint32_t success = 0;
inline constexpr uint32_t file_not_found = 2;
inline constexpr uint32_t invalid_handle = 6;
inline constexpr uint32_t gen_failure = 31;
inline constexpr uint32_t not_supported = 50;
inline constexpr uint32_t invalid_parameter = 87;
inline constexpr uint32_t sem_timeout = 121;
inline constexpr uint32_t insufficient_buffer = 122;
inline constexpr uint32_t no_more_items = 259;
inline constexpr uint32_t device_not_connected = 1167;
inline constexpr uint32_t invalid_user_buffer = 1784;
}  // namespace w32

// Configuration Manager results (CONFIGRET).
namespace cr {
inline constexpr uint32_t success = 0x00;
inline constexpr uint32_t invalid_pointer = 0x03;
inline constexpr uint32_t no_such_devnode = 0x0D;
inline constexpr uint32_t buffer_small = 0x1A;
}  // namespace cr

struct Win32Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// Written out here rather than taken from link/, so that a wrong constant
// in the product does not go unnoticed.
// {CDB3B5AD-293B-4663-AA36-1AAE46463776}, the CMSIS-DAP v2 interface class.
inline constexpr Win32Guid CMSIS_DAP_V2_CLASS = {0xCDB3B5ADu, 0x293Bu, 0x4663u,
                                                 {0xAAu, 0x36u, 0x1Au, 0xAEu, 0x46u, 0x46u, 0x37u, 0x76u}};
// {36FC9E60-C465-11CF-8056-444553540000}, the setup class of every device in a set.
inline constexpr Win32Guid USB_DEVICE_CLASS = {0x36FC9E60u, 0xC465u, 0x11CFu,
                                               {0x80u, 0x56u, 0x44u, 0x45u, 0x53u, 0x54u, 0x00u, 0x00u}};

// USBD_PIPE_TYPE's bulk value, and the WinUSB constants the calls take.
inline constexpr uint8_t PIPE_BULK = 2;
inline constexpr uint32_t DEVICE_SPEED_INFORMATION = 1;
inline constexpr uint32_t POLICY_SHORT_PACKET_TERMINATE = 1;
inline constexpr uint32_t POLICY_PIPE_TRANSFER_TIMEOUT = 3;

// One endpoint, as WinUsb_QueryPipe reports it.
struct PipeInfo {
    uint8_t type = PIPE_BULK;
    uint8_t id = 0;
    uint16_t max_packet = 0;  // 0 on setup: the bus speed's (usb_bulk_packet_size)
    uint8_t interval = 0;
};

struct ProbeSetup {
    std::wstring path;  // the device path SetupAPI hands out
    Win32Guid interface_class = CMSIS_DAP_V2_CLASS;
    UsbSpeed speed = UsbSpeed::high;
    std::vector<PipeInfo> pipes = {{PIPE_BULK, 0x01}, {PIPE_BULK, 0x81}};  // in index order
    uint32_t open_error = 0;   // an open of the path fails with it (5: in use elsewhere)
    bool stale_reply = false;  // a reply queued, as after an interrupted run
    // A function of a composite device, whose path holds a generated id: the
    // instance id of the device it belongs to (USB\VID_v&PID_p\SERIAL).
    // Empty: a single-function device, whose path holds its own id.
    std::wstring parent_id;
};

struct EngineProbe {
    ProbeSetup setup;  // every packet size filled in
    ProbeModel model;  // its clock is the engine's, set at each transfer
};

// WinUSB's defaults: no time-out, no zero-length packet.
struct PipePolicy {
    uint32_t timeout_ms = 0;
    bool short_packet_terminate = false;
};

struct EngineInterface {
    size_t probe;
    uintptr_t device;  // the device handle it was bound to
    std::map<uint8_t, PipePolicy> policies;  // by pipe identifier; absent: the defaults
};

struct Win32Engine {
    std::deque<EngineProbe> probes;  // a deque keeps ProbeModel references valid as probes are added
    std::map<uintptr_t, std::vector<size_t>> sets;  // device information set -> member probes
    std::map<uintptr_t, size_t> devices;            // open device handle -> probe
    std::map<uintptr_t, EngineInterface> interfaces;
    uint64_t now_ms = 0;  // the engine's clock: virtual in process, the system's under Wine
    uintptr_t next_handle = 0x10001;
    Win32Calls calls;
};

// Handles the engine makes are odd: never a system handle's value, nor a
// heap block's, which the adapter may be handed as well.
uintptr_t engine_new_handle(Win32Engine& engine);

// Adds a present probe (its number: 0, 1, ... in the order of the walk),
// framing the model's requests as its bus speed makes them.
size_t engine_add_probe(Win32Engine& engine, ProbeSetup setup, ProbeModel model);
// The probe whose device path ends in this last component (case ignored).
bool engine_probe_named(const Win32Engine& engine, const std::wstring& name, size_t* probe);
// Every probe's model, for the result files.
std::vector<const ProbeModel*> engine_models(const Win32Engine& engine);

// Devnodes (DevInst): probe n's is DEVNODE_BASE + 2n + 1, the device a
// composite probe's function belongs to DEVNODE_BASE + 2n + 2, and the hub
// above them DEVNODE_BASE. Far from the small numbers Wine's own SetupAPI
// hands out, so that the DLLs tell them apart.
inline constexpr uint32_t DEVNODE_BASE = 0x00D40000u;
uint32_t engine_devnode(size_t probe);
bool engine_owns_devnode(uint32_t devnode);
// The probe's instance id, as Windows forms it from the device's: its path
// without the head and the class, '#' as a backslash, the hardware part in
// capitals (usb#vid_1209&pid_0001#SIM1 gives USB, VID_1209&PID_0001, SIM1).
std::wstring engine_instance_id(const EngineProbe& probe);
// CM_Get_Parent and CM_Get_Device_IDW: CONFIGRET codes.
uint32_t engine_parent_devnode(const Win32Engine& engine, uint32_t devnode, uint32_t* parent);
uint32_t engine_devnode_id(const Win32Engine& engine, uint32_t devnode, std::wstring* id);

// A new set: the probes of the interface class, the unplugged left out with
// present_only; none unless interfaces (a GUID that names a setup class).
uintptr_t engine_class_devs(Win32Engine& engine, const Win32Guid& interface_class, bool interfaces,
                            bool present_only);
uint32_t engine_destroy_set(Win32Engine& engine, uintptr_t set);

// CreateFileW of a path: the probe's device handle, or why not (paths
// compare without regard to case; an unplugged probe's path is not found).
uint32_t engine_open(Win32Engine& engine, const std::wstring& path, uintptr_t* device);
// A device handle the system opened (Wine's CreateFileW) on this probe.
void engine_adopt_device(Win32Engine& engine, uintptr_t device, size_t probe);
uint32_t engine_close(Win32Engine& engine, uintptr_t device);
// The device handle an interface was bound to.
bool engine_interface_device(const Win32Engine& engine, uintptr_t iface, uintptr_t* device);

// A read waits on the adapter's clock this long when nothing will come and
// its pipe has no time-out.
inline constexpr uint64_t ENGINE_FOREVER = UINT64_MAX;
