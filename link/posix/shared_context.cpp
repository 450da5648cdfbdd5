// The shared context and the lent device list. File-level state, because
// the Windows-shaped API leaves no other place to keep it between calls.
#include "link/posix/shared_context.h"

namespace {

struct SharedBus {
    libusb_context* context = nullptr;
    unsigned users = 0;
    libusb_device** listing = nullptr;
    ssize_t listed = 0;
};

SharedBus bus;

}  // namespace

int shared_context_acquire(libusb_context** context) {
    if (bus.users == 0) {
        libusb_context* made = nullptr;
        const int init = libusb_init(&made);
        if (init != LIBUSB_SUCCESS) return init;
        bus.context = made;
    }
    ++bus.users;
    *context = bus.context;
    return LIBUSB_SUCCESS;
}

void shared_context_release() {
    if (bus.users == 0 || --bus.users > 0) return;
    libusb_exit(bus.context);
    bus.context = nullptr;
}

void shared_listing_lend(libusb_device** devices, ssize_t count) {
    bus.listing = devices;
    bus.listed = count;
}

void shared_listing_take_back(libusb_device** devices) {
    if (devices == nullptr || devices != bus.listing) return;
    bus.listing = nullptr;
    bus.listed = 0;
}

libusb_device** shared_listing(ssize_t* count) {
    *count = bus.listed;
    return bus.listing;
}
