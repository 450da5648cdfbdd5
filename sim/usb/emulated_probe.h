// One emulated device on the USB bus and the usbfs requests that libusb
// sends to its device node. For a probe, the firmware model serves the
// bulk pipes of its CMSIS-DAP v2 interface. Every other device (a root hub,
// a CMSIS-DAP v1 probe, a bulk device that is not a probe) and every other
// interface of a probe answers the standard control requests only: data
// sent to it, or asked of it, is counted as stray and refused, so that a
// harness can fail a run that talked to the wrong device. umockdev hands
// each request to emulated_probe_ioctl on its worker thread; the state is
// guarded so that the harness can read it once the client is done.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <umockdev.h>

#include "sim/probe_model.h"
#include "sim/usb_descriptors.h"

// A URB and the client (one open device file of one program) that
// submitted it: only that client reaps it, and when the client goes away
// (a program killed mid-transfer) its URBs go with it, as the kernel kills
// them, while a reply the firmware holds stays queued for the next program.
struct HeldUrb {
    UMockdevIoctlData* data;
    UMockdevIoctlClient* client;
};

struct EmulatedProbe {
    std::mutex lock;
    ProbeModel model;  // a device that is not a probe holds an empty one
    UsbDeviceSpec device = usb_device_spec(UsbDeviceKind::probe, UsbSpeed::high);
    unsigned number = 1;  // 1-based position among the probes, also in the serial number
    std::string node;     // the device node, "/dev/bus/usb/001/002"
    std::vector<UsbSpeed> port_speeds;  // a hub's: the speed of the device on each port, from port 1
    uint32_t claimed = 0;  // one bit per interface number, claimed by the claimant
    // The client (one open device file of one program) whose claims those
    // are: another program's claim is busy, as usbfs answers, and a program
    // that goes away gives its claims up.
    UMockdevIoctlClient* claimant = nullptr;
    // When (on the model's clock) the claimant last made a request: a
    // program that is alive keeps asking (its transfers are reaped by
    // polling), a killed one is silent.
    ProbeTime claimant_seen{};
    // The v2 pipes halt once this many vendor commands are answered (0: from
    // the start): every later bulk URB on them ends with a stall (-EPIPE),
    // as from a firmware that set ENDPOINT_HALT. Nothing: they never do.
    std::optional<unsigned> stall_after;
    // Another program has claimed the v2 interface: claiming it fails with
    // EBUSY, as usbfs answers then, whatever the claim asks to detach.
    bool held = false;
    // A kernel driver of this name is bound to the v2 interface (empty:
    // none) while driver_bound: claiming the interface is then busy until
    // the driver is disconnected, and a connect binds it again.
    std::string kernel_driver;
    bool driver_bound = false;
    unsigned stray_transfers = 0;  // data URBs for anything but a probe's v2 pipes
    // URBs handed in by SUBMITURB, each holding one reference to itself and
    // one to its client until reaped, or dropped when its client has gone.
    std::deque<HeldUrb> completed;  // finished, waiting for their client to reap them
    std::deque<HeldUrb> waiting;    // bulk IN with no data from the device yet
};

// Whether the CMSIS-DAP v2 interface is claimed (false for other devices).
bool emulated_probe_claimed(const EmulatedProbe& probe);

// Whether the v2 interface's kernel driver was detached and not attached
// again (false when it has none).
bool emulated_probe_driver_left_detached(const EmulatedProbe& probe);

// The "handle-ioctl" signal handler; user data is the EmulatedProbe.
gboolean emulated_probe_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer probe);

// Pulls the plug now: requests fail from here on, and a transfer still
// waiting for the device ends with the error of a device that has gone.
void emulated_probe_unplug(EmulatedProbe& probe);

// Drops the URBs still held (the client went away without reaping them).
void emulated_probe_drop_urbs(EmulatedProbe& probe);
