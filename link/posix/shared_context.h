// The run's one libusb context, and the device list of the walk that is
// still alive, shared by the calls of this layer.
//
// The Windows-shaped calls carry nothing from a walk to the open of a path
// it printed (CreateFileW takes a name), so what the two share is kept
// here: the only state of this layer that outlives a call. The context is
// counted by its users, a device information set of the probe class and
// each device file: the first reference makes it (libusb_init, one scan of
// the bus), the last one released ends it (libusb_exit). The layer is used
// from one thread at a time, as the link code uses it.
#pragma once

#include <memory>

#include <libusb.h>

// Takes a reference on the context into *context, making it when nobody
// holds one. Returns a libusb error code (0 on success).
int shared_context_acquire(libusb_context** context);
// Drops one reference; the last one ends the context.
void shared_context_release();

struct SharedContextRelease {
    void operator()(libusb_context*) const { shared_context_release(); }
};
// One reference on the shared context, dropped with its owner.
using SharedContext = std::unique_ptr<libusb_context, SharedContextRelease>;

// A device information set lends its device list while it is alive, so
// that CreateFileW opens the very device the walk listed instead of listing
// the bus again. Only the newest set's list is lent; taking back a list
// that is not the one lent changes nothing.
void shared_listing_lend(libusb_device** devices, ssize_t count);
void shared_listing_take_back(libusb_device** devices);
// The list lent and its length, or nullptr when no walk's list is lent.
libusb_device** shared_listing(ssize_t* count);
