// An emulated USB bus 1, made with umockdev, as Linux publishes one in
// sysfs: the root hub usb1 (device node /dev/bus/usb/001/001), each device
// on the root hub's port p as 1-<p> (on port q of a hub there, 1-<p>.<q>)
// with its interfaces 1-<p>:1.<i>, and a device node
// /dev/bus/usb/001/<devnum> whose usbfs requests reach an EmulatedProbe. Programs see them when they run with
// libumockdev-preload.so.0 preloaded and the UMOCKDEV_DIR this sets in the
// environment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <umockdev.h>

#include "sim/usb/emulated_probe.h"

// What sits on the bus, port by port: each entry is a device kind; every
// probe kind is a probe with its own firmware model.
struct ProbeBusLayout {
    std::vector<UsbDeviceKind> ports;
    // The devices on an external hub, port by port; the hub is the `hub`
    // entry of ports (the first, if there are several).
    std::vector<UsbDeviceKind> hub_ports;
    UsbSpeed speed = UsbSpeed::high;  // of every device but the root hub
    size_t memory_size = PROBE_MEMORY_DEFAULT_SIZE;
    // Without published interface strings the interfaces lack their sysfs
    // "interface" attribute, as on systems without sysfs, so the string can
    // only be read from the device.
    bool publish_interface_strings = true;
    // Each probe's v2 interface string; real probes put their maker's word
    // first ("Acme CMSIS-DAP").
    std::string probe_interface_string = PROBE_INTERFACE_STRING;
    // The probes' serial numbers in probe order, an empty one for a probe
    // that has none; the probes after them keep their own (DAPSIM1001, ...).
    std::vector<std::string> serials;
};

// `count` probes of one kind, or those probes among every kind of foreign
// device: on the root hub a v1 probe, the first probe, a bulk device and an
// external hub; on that hub the other probes, then the unnamed device.
ProbeBusLayout probe_bus_layout(unsigned count, UsbDeviceKind probe_kind = UsbDeviceKind::probe,
                                bool foreign = false);

struct ProbeBus {
    UMockdevTestbed* testbed = nullptr;
    std::vector<std::unique_ptr<EmulatedProbe>> probes;  // in port order
    std::vector<std::unique_ptr<EmulatedProbe>> others;  // root hub first, then foreign devices in port order
    std::vector<UMockdevIoctlBase*> handlers;
    std::vector<std::string> nodes;  // of every handler: "/dev/bus/usb/001/002", ...

    ProbeBus() = default;
    ProbeBus(const ProbeBus&) = delete;
    ProbeBus& operator=(const ProbeBus&) = delete;
    ~ProbeBus();
};

// The bus; on failure, nullptr and a reason in *error.
std::unique_ptr<ProbeBus> probe_bus_create(const ProbeBusLayout& layout, std::string* error);
// `count` probes at the given speed.
std::unique_ptr<ProbeBus> probe_bus_create(unsigned count, UsbSpeed speed, size_t memory_size, std::string* error,
                                           bool publish_interface_strings = true);

// The testbed's root directory (UMOCKDEV_DIR).
std::string probe_bus_root(const ProbeBus& bus);

// Data transfers that reached anything but a probe's v2 pipes. Lock-free:
// call it once the client is done.
unsigned probe_bus_stray_transfers(const ProbeBus& bus);

// Makes every probe's device node inaccessible to the user who will run
// the client: root-only (0600) when that client runs as another user,
// otherwise no access at all (0000, which binds the owner too). The rest
// of the testbed is opened to every user, since libusb must reach
// umockdev's sockets. Returns false and a reason on failure.
bool probe_bus_deny_access(const ProbeBus& bus, bool client_is_other_user, std::string* error);
