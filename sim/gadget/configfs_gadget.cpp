#include "sim/gadget/configfs_gadget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* GADGET_ROOT = "/sys/kernel/config/usb_gadget/";

bool make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "dapgadget: mkdir %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

bool write_attribute(const std::string& path, const std::string& value) {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        std::fprintf(stderr, "dapgadget: open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const ssize_t written = write(fd, value.data(), value.size());
    const int error = errno;
    close(fd);
    if (written != static_cast<ssize_t>(value.size())) {
        std::fprintf(stderr, "dapgadget: write %s to %s: %s\n", value.c_str(), path.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

// pid.codes' test IDs: the probe is 0x0001; other devices get their own
// product IDs so that the host sees distinct devices.
const char* product_id(GadgetLayout layout) {
    switch (layout) {
        case GadgetLayout::probe:
        case GadgetLayout::composite: return "0x0001";
        case GadgetLayout::hid: return "0x0002";
        case GadgetLayout::vendor: return "0x0003";
    }
    return "0x0001";
}

}  // namespace

// The composite probe names CMSIS-DAP only in its interface strings, as
// some probes do, so that the udev rule's interface match is exercised.
GadgetIdentity gadget_identity(const GadgetOptions& options) {
    GadgetIdentity identity;
    identity.serial = options.serial.value_or("GADGET-" + options.name);
    switch (options.layout) {
        case GadgetLayout::probe: identity.product = "dapgadget CMSIS-DAP probe"; break;
        case GadgetLayout::composite: identity.product = "dapgadget composite probe"; break;
        case GadgetLayout::hid: identity.product = "dapgadget CMSIS-DAP v1 probe"; break;
        case GadgetLayout::vendor: identity.product = "dapgadget vendor bulk device"; break;
    }
    return identity;
}

std::string create_configfs_gadget(const GadgetOptions& options, const std::vector<std::string>& instances) {
    const std::string dir = GADGET_ROOT + options.name;
    const std::string strings = dir + "/strings/0x409";
    const std::string config = dir + "/configs/c.1";
    const GadgetIdentity identity = gadget_identity(options);
    const bool described = make_dir(dir) && write_attribute(dir + "/idVendor", "0x1209") &&
                           write_attribute(dir + "/idProduct", product_id(options.layout)) &&
                           write_attribute(dir + "/bcdUSB", "0x0200") &&
                           write_attribute(dir + "/bcdDevice", "0x0100") &&
                           write_attribute(dir + "/max_speed",
                                           options.speed == UsbSpeed::full ? "full-speed" : "high-speed") &&
                           make_dir(strings) && write_attribute(strings + "/manufacturer", identity.manufacturer) &&
                           write_attribute(strings + "/product", identity.product) &&
                           (identity.serial.empty() || write_attribute(strings + "/serialnumber", identity.serial)) &&
                           make_dir(config) && write_attribute(config + "/MaxPower", "100");
    if (!described) return "";
    for (const std::string& instance : instances) {
        const std::string function = dir + "/functions/ffs." + instance;
        if (!make_dir(function)) return "";
        const std::string link = config + "/ffs." + instance;
        if (symlink(function.c_str(), link.c_str()) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "dapgadget: symlink %s: %s\n", link.c_str(), std::strerror(errno));
            return "";
        }
    }
    return dir;
}

bool bind_udc(const std::string& gadget_dir, const std::string& udc) {
    return write_attribute(gadget_dir + "/UDC", udc);
}

bool unbind_udc(const std::string& gadget_dir) {
    return write_attribute(gadget_dir + "/UDC", "\n");
}
