// Emulated probes on USB bus 1, made with umockdev: each probe is a device
// at 1-<n> with its interface 1-<n>:1.0 in sysfs and a device node
// /dev/bus/usb/001/<n+1> whose usbfs requests reach an EmulatedProbe.
// Programs see them when they run with libumockdev-preload.so.0 preloaded
// and the UMOCKDEV_DIR this sets in the environment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <umockdev.h>

#include "sim/usb/emulated_probe.h"

struct ProbeBus {
    UMockdevTestbed* testbed = nullptr;
    std::vector<std::unique_ptr<EmulatedProbe>> probes;
    std::vector<UMockdevIoctlBase*> handlers;
    std::vector<std::string> nodes;  // "/dev/bus/usb/001/002", ...

    ProbeBus() = default;
    ProbeBus(const ProbeBus&) = delete;
    ProbeBus& operator=(const ProbeBus&) = delete;
    ~ProbeBus();
};

// A bus with `count` probes at the given speed; on failure, nullptr and a
// reason in *error. Without published interface strings the interfaces
// lack their sysfs "interface" attribute, as on systems without sysfs, so
// the string can only be read from the device.
std::unique_ptr<ProbeBus> probe_bus_create(unsigned count, UsbSpeed speed, size_t memory_size, std::string* error,
                                           bool publish_interface_strings = true);

// The testbed's root directory (UMOCKDEV_DIR).
std::string probe_bus_root(const ProbeBus& bus);

// Makes every probe's device node inaccessible to the user who will run
// the client: root-only (0600) when that client runs as another user,
// otherwise no access at all (0000, which binds the owner too). The rest
// of the testbed is opened to every user, since libusb must reach
// umockdev's sockets. Returns false and a reason on failure.
bool probe_bus_deny_access(const ProbeBus& bus, bool client_is_other_user, std::string* error);
