// One emulated probe on the USB bus: the firmware model behind the usbfs
// requests that libusb sends to the probe's device node. umockdev hands
// each request to emulated_probe_ioctl on its worker thread; the state is
// guarded so that the harness can read the model once the client is done.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include <umockdev.h>

#include "sim/probe_model.h"
#include "sim/usb/usb_descriptors.h"

struct EmulatedProbe {
    std::mutex lock;
    ProbeModel model;
    UsbSpeed speed = UsbSpeed::high;
    unsigned number = 1;  // 1-based position on the bus, also in the serial number
    bool claimed = false;
    // URBs handed in by SUBMITURB, each holding one reference until reaped.
    std::deque<UMockdevIoctlData*> completed;  // finished, waiting for the client to reap them
    std::deque<UMockdevIoctlData*> waiting;    // bulk IN with no reply from the firmware yet
};

// The "handle-ioctl" signal handler; user data is the EmulatedProbe.
gboolean emulated_probe_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer probe);

// Pulls the plug now: requests fail from here on, and a transfer still
// waiting for the device ends with the error of a device that has gone.
void emulated_probe_unplug(EmulatedProbe& probe);

// Drops the URBs still held (the client went away without reaping them).
void emulated_probe_drop_urbs(EmulatedProbe& probe);
