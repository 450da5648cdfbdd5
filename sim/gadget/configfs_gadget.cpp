/*
 * Describes the gadget's USB device and writes it into configfs, where making directories and
 * writing attribute files configures the kernel's gadget. gadget_device builds the description,
 * create_configfs_gadget turns it into a directory tree and returns its path, and that path is
 * what bind_udc and unbind_udc take. The two file helpers report a failure on stderr and return
 * false, so callers only have to stop.
 */
#include "sim/gadget/configfs_gadget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The gadget's name is appended directly, hence the final slash. The directory exists only with
// configfs mounted there and the kernel's gadget support loaded.
constexpr const char* GADGET_ROOT = "/sys/kernel/config/usb_gadget/";

bool make_dir(const std::string& path) {
    // An existing directory counts as success, so a gadget left from an earlier run is filled in
    // again rather than refused.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "dapgadget: mkdir %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

bool write_attribute(const std::string& path, const std::string& value) {
    // No O_CREAT: the kernel creates the attribute files when their directory is made, so a
    // missing one means a wrong path or a step out of order.
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        std::fprintf(stderr, "dapgadget: open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // The value goes out in one write, since configfs treats a write as a complete value; sending
    // the rest of a short one separately would set something else.
    const ssize_t written = write(fd, value.data(), value.size());
    // Saved before close(), which may change errno.
    const int error = errno;
    close(fd);
    if (written != static_cast<ssize_t>(value.size())) {
        std::fprintf(stderr, "dapgadget: write %s to %s: %s\n", value.c_str(), path.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

std::string hex(uint16_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

}  // namespace

UsbDeviceSpec gadget_device(const GadgetOptions& options, UsbSpeed speed) {
    UsbDeviceSpec device = usb_device_spec(options.layout, speed);
    // Named after the gadget, so that the gadgets of one guest differ.
    device.serial = options.serial.value_or("GADGET-" + options.name);
    // The composite probe names CMSIS-DAP only in its interface strings, as
    // some probes do, so that the udev rule's interface match is exercised.
    if (options.layout == UsbDeviceKind::composite_probe) device.product = "dapsim composite probe";
    const std::optional<std::string>& given = options.faults.interface_string;
    // The string goes to the interface whose pipes are served and leaves the others alone.
    // Indexing needs a device with at least one interface, since served_interface answers 0 when
    // there is no probe.
    if (given) device.interfaces[served_interface(device)].name = *given;
    return device;
}

size_t served_interface(const UsbDeviceSpec& device) {
    const UsbInterfaceSpec* probe = probe_interface(device);
    // probe points into device.interfaces, so the difference is its index: a pointer to the third
    // element gives 2.
    return probe == nullptr ? 0 : static_cast<size_t>(probe - device.interfaces.data());
}

std::string create_configfs_gadget(const GadgetOptions& options, const UsbDeviceSpec& device) {
    const std::string dir = GADGET_ROOT + options.name;
    const std::string strings = dir + "/strings/0x409";
    const std::string config = dir + "/configs/c.1";
    // The chain stops at the first failure, and its order matters: each directory has to exist
    // before its attributes can be written. An empty serial is left out without failing the chain.
    // max_power is in the descriptor's 2 mA units, so 250 is written as "500". Directories made
    // before a failure stay in place.
    const bool described = make_dir(dir) && write_attribute(dir + "/idVendor", hex(device.vendor_id)) &&
                           write_attribute(dir + "/idProduct", hex(device.product_id)) &&
                           write_attribute(dir + "/bcdUSB", "0x0200") &&
                           write_attribute(dir + "/bcdDevice", hex(device.bcd_device)) &&
                           write_attribute(dir + "/max_speed",
                                           options.speed == UsbSpeed::full ? "full-speed" : "high-speed") &&
                           make_dir(strings) && write_attribute(strings + "/manufacturer", device.manufacturer) &&
                           write_attribute(strings + "/product", device.product) &&
                           (device.serial.empty() || write_attribute(strings + "/serialnumber", device.serial)) &&
                           make_dir(config) && write_attribute(config + "/bmAttributes", hex(device.attributes)) &&
                           write_attribute(config + "/MaxPower", std::to_string(2 * device.max_power));  // in mA
    if (!described) return "";
    // The part after "ffs." names the FunctionFS instance, and it is the name that instance is
    // mounted by.
    const std::string function = dir + "/functions/ffs." + options.name;
    if (!make_dir(function)) return "";
    const std::string link = config + "/ffs." + options.name;
    // The link is what adds the function to the configuration. One left from an earlier run is
    // accepted, as the directories are.
    if (symlink(function.c_str(), link.c_str()) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "dapgadget: symlink %s: %s\n", link.c_str(), std::strerror(errno));
        return "";
    }
    return dir;
}

bool bind_udc(const std::string& gadget_dir, const std::string& udc) {
    // The kernel refuses this until the function's descriptors and strings have been written to
    // FunctionFS, so binding comes last.
    return write_attribute(gadget_dir + "/UDC", udc);
}

bool unbind_udc(const std::string& gadget_dir) {
    // The kernel strips the newline and takes the empty name as a request to unbind. An empty
    // string would not do, as the write would carry no bytes.
    return write_attribute(gadget_dir + "/UDC", "\n");
}
