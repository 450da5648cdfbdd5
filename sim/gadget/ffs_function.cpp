// ep0 carries the function's events. The host's requests to its interfaces
// arrive as SETUP events; this firmware has no class requests, so each one
// is refused with a stall (a zero-length transfer in the wrong direction).
#include "sim/gadget/ffs_function.h"

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "sim/gadget/ffs_descriptors.h"

namespace {

// FunctionFS parses each write to ep0 as one complete block, so a short write is a failure here
// and the rest is not sent after it.
bool write_block(int fd, const std::vector<uint8_t>& block, const char* what) {
    if (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) return true;
    std::fprintf(stderr, "dapgadget: writing %s to ep0: %s\n", what, std::strerror(errno));
    return false;
}

// Serves for as long as ep0 can be read: an interrupted read is retried, while end of file or
// another error ends the thread.
void answer_events(int ep0) {
    usb_functionfs_event events[4];
    for (;;) {
        const ssize_t got = read(ep0, events, sizeof events);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (size_t i = 0; i < static_cast<size_t>(got) / sizeof events[0]; ++i) {
            if (events[i].type != FUNCTIONFS_SETUP) continue;
            char none = 0;
            // A request with bRequestType 0xA1 has the IN bit 0x80 set and expects data from the
            // device, so reading stalls it; 0x21 is an OUT request and is stalled by writing.
            if ((events[i].u.setup.bRequestType & USB_DIR_IN) != 0) {
                (void)!read(ep0, &none, 0);
            } else {
                (void)!write(ep0, &none, 0);
            }
        }
    }
}

}  // namespace

bool start_ffs_function(const std::string& instance, const UsbDeviceSpec& full, const UsbDeviceSpec& high,
                        FfsFunction* function) {
    const std::string dir = "/dev/ffs-" + instance;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "dapgadget: mkdir %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    // The mount source is how FunctionFS finds the configfs function, so it must be the instance
    // name.
    if (mount(instance.c_str(), dir.c_str(), "functionfs", 0, nullptr) != 0) {
        std::fprintf(stderr, "dapgadget: mount functionfs %s: %s\n", instance.c_str(), std::strerror(errno));
        return false;
    }
    function->instance = instance;
    function->ep0 = open((dir + "/ep0").c_str(), O_RDWR);
    if (function->ep0 < 0) {
        std::fprintf(stderr, "dapgadget: open %s/ep0: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    // Descriptors must go before strings, and the endpoint files exist only once both are
    // accepted, so the opens below cannot move up.
    if (!write_block(function->ep0, ffs_descriptor_block(full, high), "descriptors") ||
        !write_block(function->ep0, ffs_string_block(high), "strings")) {
        return false;
    }
    std::thread(answer_events, function->ep0).detach();
    // FunctionFS numbers the endpoint files from 1 in descriptor order.
    unsigned n = 0;
    // The count runs on across interfaces: with two endpoints in the first and one in the second,
    // the files are ep1, ep2 and ep3.
    for (const UsbInterfaceSpec& interface : high.interfaces) {
        for (const UsbEndpointSpec& endpoint : interface.endpoints) {
            const std::string path = dir + "/ep" + std::to_string(++n);
            const int fd = open(path.c_str(), O_RDWR);
            if (fd < 0) {
                std::fprintf(stderr, "dapgadget: open %s: %s\n", path.c_str(), std::strerror(errno));
                return false;
            }
            // Keyed by address, since the file number does not tell the endpoint's direction.
            function->endpoints[endpoint.address] = fd;
        }
    }
    return true;
}
