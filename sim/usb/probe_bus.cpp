// The umockdev testbed of the emulated probes.
#include "sim/usb/probe_bus.h"

#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

namespace {

std::string hex_attribute(const std::vector<uint8_t>& bytes) {
    std::string hex;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

// A text attribute with its trailing newline, as sysfs shows it. Written
// in hex ("H:"), since umockdev strips the newline of plain "A:" lines.
std::string text_attribute(const std::string& text) {
    return hex_attribute(std::vector<uint8_t>(text.begin(), text.end())) + "0a";
}

std::string three_digits(unsigned value) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03u", value);
    return digits;
}

// The device and its interface, as Linux shows a device on port n of the
// first root hub.
std::string probe_records(unsigned n, UsbSpeed speed, const std::string& node, bool publish_interface_string) {
    const std::string name = "1-" + std::to_string(n);
    const std::string path = "/devices/pci0000:00/0000:00:14.0/usb1/" + name;
    const unsigned devnum = n + 1;
    std::vector<uint8_t> descriptors = device_descriptor();
    const std::vector<uint8_t> configuration = configuration_descriptor(speed);
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());

    std::string records;
    records += "P: " + path + "\n";
    records += "N: " + node.substr(std::string("/dev/").size()) + "\n";
    records += "E: DEVNAME=" + node + "\n";
    records += "E: DEVTYPE=usb_device\n";
    records += "E: DRIVER=usb\n";
    records += "E: SUBSYSTEM=usb\n";
    records += "E: MAJOR=189\n";
    records += "E: MINOR=" + std::to_string(devnum - 1) + "\n";
    records += "E: BUSNUM=001\n";
    records += "E: DEVNUM=" + three_digits(devnum) + "\n";
    records += "H: busnum=" + text_attribute("1") + "\n";
    records += "H: devnum=" + text_attribute(std::to_string(devnum)) + "\n";
    records += "H: speed=" + text_attribute(sysfs_speed(speed)) + "\n";
    records += "H: bConfigurationValue=" + text_attribute(std::to_string(PROBE_CONFIGURATION)) + "\n";
    records += "H: bNumInterfaces=" + text_attribute(" 1") + "\n";
    records += "H: descriptors=" + hex_attribute(descriptors) + "\n";
    records += "\n";
    records += "P: " + path + "/" + name + ":1.0\n";
    records += "E: DEVTYPE=usb_interface\n";
    records += "E: SUBSYSTEM=usb\n";
    records += "E: INTERFACE=255/0/0\n";
    records += "H: bInterfaceNumber=" + text_attribute("00") + "\n";
    records += "H: bAlternateSetting=" + text_attribute(" 0") + "\n";
    records += "H: bInterfaceClass=" + text_attribute("ff") + "\n";
    records += "H: bNumEndpoints=" + text_attribute("02") + "\n";
    if (publish_interface_string) records += "H: interface=" + text_attribute(PROBE_INTERFACE_STRING) + "\n";
    return records;
}

}  // namespace

ProbeBus::~ProbeBus() {
    for (size_t i = 0; i < handlers.size(); ++i) {
        umockdev_testbed_detach_ioctl(testbed, nodes[i].c_str(), nullptr);
        g_object_unref(handlers[i]);
    }
    for (auto& probe : probes) emulated_probe_drop_urbs(*probe);
    if (testbed != nullptr) g_object_unref(testbed);
}

std::unique_ptr<ProbeBus> probe_bus_create(unsigned count, UsbSpeed speed, size_t memory_size, std::string* error,
                                           bool publish_interface_strings) {
    auto bus = std::make_unique<ProbeBus>();
    bus->testbed = umockdev_testbed_new();
    for (unsigned n = 1; n <= count; ++n) {
        auto probe = std::make_unique<EmulatedProbe>();
        probe->model = probe_make(memory_size);
        probe->speed = speed;
        probe->number = n;
        const std::string node = "/dev/bus/usb/001/" + three_digits(n + 1);

        // The handler is in place before the device appears, so that a
        // client that sees the device can use it at once.
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(emulated_probe_ioctl), probe.get());
        GError* failure = nullptr;
        if (!umockdev_testbed_attach_ioctl(bus->testbed, node.c_str(), handler, &failure)) {
            *error = "cannot emulate " + node + ": " + (failure ? failure->message : "unknown error");
            g_clear_error(&failure);
            g_object_unref(handler);
            return nullptr;
        }
        bus->handlers.push_back(handler);
        bus->nodes.push_back(node);
        bus->probes.push_back(std::move(probe));
        if (!umockdev_testbed_add_from_string(bus->testbed, probe_records(n, speed, node, publish_interface_strings).c_str(), &failure)) {
            *error = "cannot add probe " + std::to_string(n) + ": " + (failure ? failure->message : "unknown error");
            g_clear_error(&failure);
            return nullptr;
        }
    }
    return bus;
}

std::string probe_bus_root(const ProbeBus& bus) {
    gchar* root = umockdev_testbed_get_root_dir(bus.testbed);
    std::string path = root;
    g_free(root);
    return path;
}

bool probe_bus_deny_access(const ProbeBus& bus, bool client_is_other_user, std::string* error) {
    namespace fs = std::filesystem;
    const fs::path root = probe_bus_root(bus);
    std::error_code failure;
    const auto open_to_all = fs::perms::others_read | fs::perms::others_write | fs::perms::group_read |
                             fs::perms::group_write;
    const auto enter = fs::perms::others_exec | fs::perms::group_exec;
    for (auto it = fs::recursive_directory_iterator(root, failure); !failure && it != fs::recursive_directory_iterator();
         it.increment(failure)) {
        if (it->is_symlink()) continue;
        const bool directory = it->is_directory();
        fs::permissions(it->path(), directory ? open_to_all | enter : open_to_all, fs::perm_options::add, failure);
    }
    if (!failure) fs::permissions(root, open_to_all | enter, fs::perm_options::add, failure);
    for (const std::string& node : bus.nodes) {
        if (failure) break;
        const auto mode = client_is_other_user ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none;
        fs::permissions(root / node.substr(1), mode, fs::perm_options::replace, failure);
    }
    if (failure) *error = "cannot change permissions in " + root.string() + ": " + failure.message();
    return !failure;
}
