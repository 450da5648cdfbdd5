// The umockdev testbed of the emulated bus: one record per device and per
// interface, with the attributes Linux gives them in sysfs (what libusb,
// lsusb -t and usb-devices read), and an ioctl handler per device node.
#include "sim/usb/probe_bus.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

namespace {

// Turns device specifications into umockdev's text records and gives each device node an ioctl
// handler backed by an EmulatedProbe. probe_bus_create adds the host controller, then the root
// hub, then the devices on its ports, and last those on an external hub, so a parent's folder
// exists before its children's. add_device makes one EmulatedProbe, attaches its handler, composes
// its records with device_records and hands the device to the ProbeBus. The bus owns the devices,
// the handlers and the testbed; handlers hold plain pointers to the devices, so its destructor
// detaches them before the devices are freed.
constexpr const char* CONTROLLER_PATH = "/devices/pci0000:00/0000:00:14.0";
// Goes into device names, node paths and minor numbers alike, so these agree only as long as all
// of them use this constant.
constexpr unsigned BUS = 1;
constexpr unsigned USB_MAJOR = 189;

// Two lowercase digits per byte with no separator: the bytes 0x12 0x01 give "1201", and no bytes
// give an empty string.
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
    // "64" becomes "36340a". An empty text still yields "0a", so the attribute exists and reads as
    // a blank line.
    return hex_attribute(std::vector<uint8_t>(text.begin(), text.end())) + "0a";
}

// The pattern must hold exactly one conversion for an unsigned value, such as %u or %x. The result
// is cut at 31 characters; format("%03u", 2) gives "002".
std::string format(const char* pattern, unsigned value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string attribute(const std::string& name, const std::string& value) {
    return "H: " + name + "=" + text_attribute(value) + "\n";
}

// A link from a sysfs device directory `depth` levels below /sys.
std::string driver_link(unsigned depth, const std::string& target) {
    // The link is relative, so it must climb exactly to /sys before it descends to the target:
    // depth 3 gives "../../../bus/...". A wrong depth leaves a link that points nowhere.
    std::string up;
    for (unsigned i = 0; i < depth; ++i) up += "../";
    return "L: driver=" + up + target + "\n";
}

// The polling interval as the kernel shows it: bInterval in milliseconds
// at full and low speed, 2^(bInterval-1) microframes of 125 us at high
// speed; 0 for bulk endpoints.
std::string interval_text(const UsbEndpointSpec& endpoint, UsbSpeed speed) {
    // An interval of 0 has to leave here, because the high-speed formula below shifts by interval
    // - 1.
    if (endpoint.type != USB_TRANSFER_INTERRUPT || endpoint.interval == 0) return "0ms";
    if (speed != UsbSpeed::high) return std::to_string(endpoint.interval) + "ms";
    // An interval of 4 gives 8 * 125 = 1000 us, shown as "1ms"; 3 gives 500 us, shown as "500us".
    // The largest interval USB allows here, 16, gives 4096000 us and fits easily.
    const unsigned microseconds = (1u << (endpoint.interval - 1)) * 125u;
    return microseconds % 1000 == 0 ? std::to_string(microseconds / 1000) + "ms" : std::to_string(microseconds) + "us";
}

// An ep_XX folder: the endpoint's descriptor fields and their meaning.
std::string endpoint_attributes(const UsbEndpointSpec& endpoint, UsbSpeed speed) {
    // The folder is part of each attribute's name, so the files land in a subfolder of the device
    // or interface the records belong to: address 0x81 goes to "ep_81/".
    const std::string folder = "ep_" + format("%02x", endpoint.address) + "/";
    const bool control = endpoint.address == 0;
    // Endpoint 0 is recognised by its address before its type is looked at; of the others,
    // whatever is not bulk is shown as interrupt.
    const char* type = control ? "Control" : endpoint.type == USB_TRANSFER_BULK ? "Bulk" : "Interrupt";
    // Bit 7 of an endpoint address is its direction: 0x81 is in, 0x02 is out. Endpoint 0 serves
    // both ways and is tested first, since its bit 7 is clear as well.
    const char* direction = control ? "both" : (endpoint.address & 0x80) != 0 ? "in" : "out";
    std::string records;
    records += attribute(folder + "bLength", "07");
    records += attribute(folder + "bEndpointAddress", format("%02x", endpoint.address));
    records += attribute(folder + "bmAttributes", format("%02x", endpoint.type));
    records += attribute(folder + "bInterval", format("%02x", endpoint.interval));
    records += attribute(folder + "wMaxPacketSize", format("%04x", endpoint.max_packet));
    records += attribute(folder + "type", type);
    records += attribute(folder + "direction", direction);
    records += attribute(folder + "interval", interval_text(endpoint, speed));
    return records;
}

// Module aliases use uppercase hex of fixed width, unlike the lowercase idVendor and idProduct
// attributes. The text depends on the interface too, so a device with two interfaces has two
// aliases.
std::string modalias(const UsbDeviceSpec& device, const UsbInterfaceSpec& interface) {
    char text[96];
    std::snprintf(text, sizeof text, "usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02Xic%02Xisc%02Xip%02Xin%02X",
                  device.vendor_id, device.product_id, device.bcd_device, device.device_class, device.device_subclass,
                  device.device_protocol, interface.interface_class, interface.subclass, interface.protocol,
                  interface.number);
    return text;
}

// The device at `path` (its sysfs name is the last part) with its device
// node, then its interfaces.
std::string device_records(const UsbDeviceSpec& device, const std::string& path, unsigned devnum,
                           const std::string& node, const std::string& devpath, bool publish_interface_strings) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // Directory levels below /sys: "devices", the controller's two, the
    // root hub, and one more per hub on the way to the device.
    unsigned depth = 4;
    // The root hub ("0") stays at 4, a device on root port 2 ("2") is at 5, and one on the first
    // port of a hub at root port 4 ("4.1") is at 6: one dot for each hub passed.
    if (devpath != "0") depth += 1 + static_cast<unsigned>(std::count(devpath.begin(), devpath.end(), '.'));
    std::vector<uint8_t> descriptors = device_descriptor(device);
    const std::vector<uint8_t> configuration = configuration_descriptor(device);
    // The sysfs file holds the device descriptor with the configuration directly behind it, and
    // libusb parses it in that order.
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
    char product[32];
    // No padding here, as in the kernel's uevents: a vendor id of 0x0123 appears as "123", while
    // idVendor below shows "0123".
    std::snprintf(product, sizeof product, "%x/%x/%x", device.vendor_id, device.product_id, device.bcd_device);

    std::string records;
    records += "P: " + path + "\n";
    // An N: line names the node relative to /dev, so the node must begin with "/dev/".
    records += "N: " + node.substr(std::string("/dev/").size()) + "\n";
    records += "E: DEVNAME=" + node + "\n";
    records += "E: DEVTYPE=usb_device\n";
    records += "E: DRIVER=usb\n";
    records += std::string("E: PRODUCT=") + product + "\n";
    records += "E: TYPE=" + std::to_string(device.device_class) + "/" + std::to_string(device.device_subclass) + "/" +
               std::to_string(device.device_protocol) + "\n";
    records += "E: SUBSYSTEM=usb\n";
    records += "E: MAJOR=" + std::to_string(USB_MAJOR) + "\n";
    // Each bus has 128 minors and device numbers start at 1: device 2 on bus 1 has minor 1. The
    // "dev" attribute below repeats the calculation and must stay equal to it.
    records += "E: MINOR=" + std::to_string((BUS - 1) * 128 + devnum - 1) + "\n";
    records += "E: BUSNUM=" + format("%03u", BUS) + "\n";
    records += "E: DEVNUM=" + format("%03u", devnum) + "\n";
    records += driver_link(depth, "bus/usb/drivers/usb");
    records += attribute("busnum", std::to_string(BUS));
    records += attribute("devnum", std::to_string(devnum));
    records += attribute("devpath", devpath);
    records += attribute("dev", std::to_string(USB_MAJOR) + ":" + std::to_string((BUS - 1) * 128 + devnum - 1));
    records += attribute("speed", sysfs_speed(device.speed));
    // The kernel prints the major part two characters wide, hence the leading space. The "%2u" and
    // "%2x" patterns and the " 0" of bAlternateSetting keep the same padding.
    records += attribute("version", " 2.00");
    records += attribute("maxchild", std::to_string(device.max_child));
    records += attribute("idVendor", format("%04x", device.vendor_id));
    records += attribute("idProduct", format("%04x", device.product_id));
    records += attribute("bcdDevice", format("%04x", device.bcd_device));
    records += attribute("bDeviceClass", format("%02x", device.device_class));
    records += attribute("bDeviceSubClass", format("%02x", device.device_subclass));
    records += attribute("bDeviceProtocol", format("%02x", device.device_protocol));
    records += attribute("bMaxPacketSize0", "64");
    records += attribute("bNumConfigurations", "1");
    records += attribute("bNumInterfaces", format("%2u", static_cast<unsigned>(device.interfaces.size())));
    records += attribute("bConfigurationValue", std::to_string(PROBE_CONFIGURATION));
    records += attribute("bmAttributes", format("%2x", device.attributes));
    // The descriptor counts in units of 2 mA, so a max_power of 50 is shown as "100mA".
    records += attribute("bMaxPower", std::to_string(2u * device.max_power) + "mA");
    records += attribute("configuration", "");
    records += attribute("authorized", "1");
    records += attribute("removable", devpath == "0" ? "unknown" : "removable");
    records += attribute("rx_lanes", "1");
    records += attribute("tx_lanes", "1");
    records += attribute("manufacturer", device.manufacturer);
    records += attribute("product", device.product);
    // A device without a serial number has no such file at all, which a client can tell from an
    // empty one.
    if (!device.serial.empty()) records += attribute("serial", device.serial);
    // Endpoint 0 belongs to no interface and has no descriptor of its own, so it is written out
    // here; its 64 must match bMaxPacketSize0 above.
    records += endpoint_attributes({0, 0, 64, 0}, device.speed);
    // Written without attribute(), which would append a newline byte to this binary file and leave
    // a stray byte after the last descriptor.
    records += "H: descriptors=" + hex_attribute(descriptors) + "\n";

    for (const UsbInterfaceSpec& interface : device.interfaces) {
        // The kernel names the root hub's interface "1-0:1.0" rather than after its folder "usb1";
        // any other device passes on its own name, as in "1-4.1:1.0".
        const std::string interface_name = (devpath == "0" ? std::to_string(BUS) + "-0" : name) + ":" +
                                           std::to_string(PROBE_CONFIGURATION) + "." + std::to_string(interface.number);
        // The blank line ends the previous device's record; without it the interface's lines would
        // be read as part of that record.
        records += "\n";
        records += "P: " + path + "/" + interface_name + "\n";
        records += "E: DEVTYPE=usb_interface\n";
        records += "E: SUBSYSTEM=usb\n";
        records += std::string("E: PRODUCT=") + product + "\n";
        records += "E: INTERFACE=" + std::to_string(interface.interface_class) + "/" +
                   std::to_string(interface.subclass) + "/" + std::to_string(interface.protocol) + "\n";
        records += "E: MODALIAS=" + modalias(device, interface) + "\n";
        // Hub interfaces alone are shown with a bound driver. Their folder lies one level below
        // the device's, so the link climbs one step more.
        if (interface.interface_class == USB_CLASS_HUB) {
            records += "E: DRIVER=hub\n";
            records += driver_link(depth + 1, "bus/usb/drivers/hub");
        }
        records += attribute("bInterfaceNumber", format("%02x", interface.number));
        records += attribute("bAlternateSetting", " 0");
        records += attribute("bInterfaceClass", format("%02x", interface.interface_class));
        records += attribute("bInterfaceSubClass", format("%02x", interface.subclass));
        records += attribute("bInterfaceProtocol", format("%02x", interface.protocol));
        records += attribute("bNumEndpoints", format("%02x", static_cast<unsigned>(interface.endpoints.size())));
        records += attribute("modalias", modalias(device, interface));
        records += attribute("authorized", "1");
        records += attribute("supports_autosuspend", "1");
        // If either condition fails the file is missing rather than empty, so a client has to ask
        // the device itself for the string.
        if (!interface.name.empty() && publish_interface_strings) records += attribute("interface", interface.name);
        for (const UsbEndpointSpec& endpoint : interface.endpoints) {
            records += endpoint_attributes(endpoint, device.speed);
        }
    }
    return records;
}

// The host controller the root hub belongs to (lsusb -t names its driver).
std::string controller_record() {
    std::string records;
    records += std::string("P: ") + CONTROLLER_PATH + "\n";
    records += "E: SUBSYSTEM=pci\n";
    records += "E: DRIVER=xhci_hcd\n";
    // The same class code as the "class" attribute below, but in the uevent form, without "0x" and
    // the leading zero.
    records += "E: PCI_CLASS=C0330\n";
    // The controller's folder is three levels below /sys: "devices" and the two parts of its own
    // path.
    records += driver_link(3, "bus/pci/drivers/xhci_hcd");
    records += attribute("class", "0x0c0330");
    records += attribute("vendor", "0x8086");
    records += attribute("device", "0xa36d");
    return records;
}

bool add_records(ProbeBus& bus, const std::string& records, std::string* error) {
    GError* failure = nullptr;
    // One string may carry several records, so a device and its interfaces are added by a single
    // call.
    if (umockdev_testbed_add_from_string(bus.testbed, records.c_str(), &failure)) return true;
    *error = std::string("cannot add a device: ") + (failure ? failure->message : "unknown error");
    g_clear_error(&failure);
    return false;
}

// The device's handler is in place before the device appears, so that a
// client that sees the device can use it at once.
bool attach_handler(ProbeBus& bus, EmulatedProbe& device, std::string* error) {
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    // The handler keeps this bare address as its user data. The device must therefore stay where
    // it is until the handler is detached; moving the unique_ptr that owns it does not change the
    // address.
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(emulated_probe_ioctl), &device);
    GError* failure = nullptr;
    if (!umockdev_testbed_attach_ioctl(bus.testbed, device.node.c_str(), handler, &failure)) {
        *error = "cannot emulate " + device.node + ": " + (failure ? failure->message : "unknown error");
        g_clear_error(&failure);
        // Nothing else refers to the handler yet, so the reference from its creation is given back
        // here. On success that reference passes to bus.handlers and the destructor releases it.
        g_object_unref(handler);
        return false;
    }
    // handlers and nodes are filled together, entry by entry; the destructor pairs them by index
    // to detach each handler from its node.
    bus.handlers.push_back(handler);
    bus.nodes.push_back(device.node);
    return true;
}

// A CMSIS-DAP v1 probe (hid_probe) does not count: it gets no probe number, an empty model and a
// place in `others`.
bool is_probe(UsbDeviceKind kind) {
    return kind == UsbDeviceKind::probe || kind == UsbDeviceKind::composite_probe;
}

}  // namespace

ProbeBusLayout probe_bus_layout(unsigned count, UsbDeviceKind probe_kind, bool foreign) {
    ProbeBusLayout layout;
    // Without foreign devices there is no hub, so probe n sits on root port n.
    if (!foreign) {
        layout.ports.assign(count, probe_kind);
        return layout;
    }
    // Root ports: the v1 probe, the first probe, the bulk device, the hub;
    // on the hub: the other probes, then the unnamed device.
    layout.ports.push_back(UsbDeviceKind::hid_probe);
    // With a count of 3, the root ports hold hid_probe, probe, vendor_device and hub, and the hub
    // holds two probes and the unnamed device. With 0 the probe's entry drops out and the hub
    // moves from port 4 to port 3.
    if (count >= 1) layout.ports.push_back(probe_kind);
    layout.ports.push_back(UsbDeviceKind::vendor_device);
    layout.ports.push_back(UsbDeviceKind::hub);
    // Starts at 2 because the first probe already has a root port; counts of 0 and 1 add none
    // here.
    for (unsigned n = 2; n <= count; ++n) layout.hub_ports.push_back(probe_kind);
    layout.hub_ports.push_back(UsbDeviceKind::unnamed_device);
    return layout;
}

ProbeBus::~ProbeBus() {
    // Also runs for a half-built bus when creation fails: it then covers just the handlers
    // attached so far. The testbed is released last because detaching needs it.
    for (size_t i = 0; i < handlers.size(); ++i) {
        umockdev_testbed_detach_ioctl(testbed, nodes[i].c_str(), nullptr);
        g_object_unref(handlers[i]);
    }
    for (auto& probe : probes) emulated_probe_drop_urbs(*probe);
    for (auto& device : others) emulated_probe_drop_urbs(*device);
    if (testbed != nullptr) g_object_unref(testbed);
}

namespace {

// Where a device sits: its sysfs path and name's port part ("4.1"), its
// device number.
struct Place {
    std::string path;
    std::string ports;
    unsigned devnum;
};

// The speed each port's device runs at: hubs at high speed, the rest at
// the layout's.
std::vector<UsbSpeed> port_speeds(const std::vector<UsbDeviceKind>& ports, UsbSpeed speed) {
    std::vector<UsbSpeed> speeds;
    // A hub stays at high speed even when the layout asks for full speed. Entry 0 is port 1.
    for (UsbDeviceKind kind : ports) speeds.push_back(kind == UsbDeviceKind::hub ? UsbSpeed::high : speed);
    return speeds;
}

// Adds one device (not the root hub) and its handler at its place.
bool add_device(ProbeBus& bus, const ProbeBusLayout& layout, UsbDeviceKind kind, const Place& place,
                unsigned* probes, std::string* error) {
    auto device = std::make_unique<EmulatedProbe>();
    const bool probe = is_probe(kind);
    if (probe) {
        // The counter belongs to probe_bus_create and runs on from the root ports to the hub's
        // ports, so numbers start at 1 and are unique across the bus.
        device->number = ++*probes;
        device->model = probe_make(layout.memory_size);
        probe_set_speed(device->model, layout.speed);
    } else {
        device->model = probe_make(0);
    }
    const auto hub_ports = static_cast<unsigned>(layout.hub_ports.size());
    device->device = usb_device_spec(kind, layout.speed, device->number, hub_ports);
    // With two serials for three probes, the third keeps the one from its specification. An empty
    // entry still replaces the serial, which removes the "serial" attribute.
    if (probe && device->number <= layout.serials.size()) device->device.serial = layout.serials[device->number - 1];
    for (UsbInterfaceSpec& interface : device->device.interfaces) {
        // The vendor-class interface is the CMSIS-DAP v2 one; a composite probe's other interfaces
        // keep their names.
        if (probe && interface.interface_class == USB_CLASS_VENDOR) interface.name = layout.probe_interface_string;
    }
    if (kind == UsbDeviceKind::hub) device->port_speeds = port_speeds(layout.hub_ports, layout.speed);
    // DAP_Info tells the same identity as the USB strings.
    device->model.identity.vendor = device->device.manufacturer;
    device->model.identity.product = device->device.product;
    // Copied only after the layout's serial has been applied; done earlier, DAP_Info and the USB
    // string would disagree.
    device->model.identity.serial = device->device.serial;
    device->node = "/dev/bus/usb/" + format("%03u", BUS) + "/" + format("%03u", place.devnum);
    if (!attach_handler(bus, *device, error)) return false;
    // Composed before the device is moved into the bus, as the pointer is empty afterwards. The
    // move in turn comes before add_records: if that fails, the device must still be alive in the
    // bus when the destructor detaches its handler.
    const std::string records = device_records(device->device, place.path, place.devnum, device->node, place.ports,
                                               layout.publish_interface_strings);
    (probe ? bus.probes : bus.others).push_back(std::move(device));
    return add_records(bus, records, error);
}

}  // namespace

std::unique_ptr<ProbeBus> probe_bus_create(const ProbeBusLayout& layout, std::string* error) {
    auto bus = std::make_unique<ProbeBus>();
    bus->testbed = umockdev_testbed_new();
    // From here on a failure simply returns nullptr: destroying the bus undoes whatever was added
    // before.
    if (!add_records(*bus, controller_record(), error)) return nullptr;

    const std::string root_path = std::string(CONTROLLER_PATH) + "/usb" + std::to_string(BUS);
    auto root = std::make_unique<EmulatedProbe>();
    root->model = probe_make(0);
    root->device = usb_device_spec(UsbDeviceKind::root_hub, UsbSpeed::high, 0,
                                   static_cast<unsigned>(layout.ports.size()));
    root->node = "/dev/bus/usb/" + format("%03u", BUS) + "/001";
    root->port_speeds = port_speeds(layout.ports, layout.speed);
    if (!attach_handler(*bus, *root, error)) return nullptr;
    // The devpath "0" is what marks the root hub in device_records. Its interface string is
    // published whatever the layout says. The text is built now because root is moved away on the
    // next line.
    const std::string root_records = device_records(root->device, root_path, 1, root->node, "0", true);
    bus->others.push_back(std::move(root));
    if (!add_records(*bus, root_records, error)) return nullptr;

    // Device numbers in the order the devices are added, as enumeration
    // hands them out; the external hub's devices after the root ports'.
    unsigned devnum = 1;
    unsigned probes = 0;
    std::string hub_path;
    std::string hub_ports;
    for (size_t i = 0; i < layout.ports.size(); ++i) {
        const std::string ports = std::to_string(i + 1);
        // Port 2 gives the path ".../usb1/1-2" and the devpath "2".
        const Place place{root_path + "/" + std::to_string(BUS) + "-" + ports, ports, ++devnum};
        if (layout.ports[i] == UsbDeviceKind::hub) {
            hub_path = place.path;
            hub_ports = ports;
        }
        if (!add_device(*bus, layout, layout.ports[i], place, &probes, error)) return nullptr;
    }
    // hub_ports is ignored when no port holds a hub. With a hub on port 4 as the last of four
    // ports, its first device has devpath "4.1", path ".../usb1/1-4/1-4.1" and number 6.
    for (size_t i = 0; i < layout.hub_ports.size() && !hub_path.empty(); ++i) {
        const std::string ports = hub_ports + "." + std::to_string(i + 1);
        const Place place{hub_path + "/" + std::to_string(BUS) + "-" + ports, ports, ++devnum};
        if (!add_device(*bus, layout, layout.hub_ports[i], place, &probes, error)) return nullptr;
    }
    return bus;
}

std::unique_ptr<ProbeBus> probe_bus_create(unsigned count, UsbSpeed speed, size_t memory_size, std::string* error,
                                           bool publish_interface_strings) {
    // The default layout: plain probes on the root ports and no foreign devices.
    ProbeBusLayout layout = probe_bus_layout(count);
    layout.speed = speed;
    layout.memory_size = memory_size;
    layout.publish_interface_strings = publish_interface_strings;
    return probe_bus_create(layout, error);
}

std::string probe_bus_root(const ProbeBus& bus) {
    // The caller owns the returned string, so it is copied and then freed with GLib's own
    // function.
    gchar* root = umockdev_testbed_get_root_dir(bus.testbed);
    std::string path = root;
    g_free(root);
    return path;
}

unsigned probe_bus_stray_transfers(const ProbeBus& bus) {
    unsigned stray = 0;
    for (const auto& probe : bus.probes) stray += probe->stray_transfers;
    // A probe can have stray transfers too, on interfaces other than v2, so both lists are summed.
    for (const auto& device : bus.others) stray += device->stray_transfers;
    return stray;
}

bool probe_bus_deny_access(const ProbeBus& bus, bool client_is_other_user, std::string* error) {
    namespace fs = std::filesystem;
    const fs::path root = probe_bus_root(bus);
    std::error_code failure;
    const auto open_to_all = fs::perms::others_read | fs::perms::others_write | fs::perms::group_read |
                             fs::perms::group_write;
    // Directories need the execute bit to be entered; files get read and write only.
    const auto enter = fs::perms::others_exec | fs::perms::group_exec;
    for (auto it = fs::recursive_directory_iterator(root, failure); !failure && it != fs::recursive_directory_iterator();
         it.increment(failure)) {
        // Changing permissions follows a link, so a driver link would alter its target instead of
        // itself.
        if (it->is_symlink()) continue;
        const bool directory = it->is_directory();
        fs::permissions(it->path(), directory ? open_to_all | enter : open_to_all, fs::perm_options::add, failure);
    }
    // The iteration yields what is inside the root but not the root itself, which must be opened
    // as well.
    if (!failure) fs::permissions(root, open_to_all | enter, fs::perm_options::add, failure);
    // Has to come after the sweep above, which would add the group and other bits again and turn
    // 0600 into 0666. Foreign devices' nodes stay open.
    for (const auto& probe : bus.probes) {
        // Leaves before another call can overwrite the error that is reported below.
        if (failure) break;
        const auto mode = client_is_other_user ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none;
        // The leading slash is cut off because joining an absolute path would discard root and
        // name the machine's real /dev node. Here the mode replaces the old bits instead of adding
        // to them.
        fs::permissions(root / probe->node.substr(1), mode, fs::perm_options::replace, failure);
    }
    if (failure) *error = "cannot change permissions in " + root.string() + ": " + failure.message();
    return !failure;
}
