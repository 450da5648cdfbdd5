// The emulated devices and their descriptor bytes.
#include "sim/usb_descriptors.h"

#include <linux/hid.h>  // HID_DT_HID, HID_DT_REPORT

namespace {

// pid.codes' vendor ID with product IDs set aside for testing; the root
// hub carries the Linux Foundation's IDs, as every Linux root hub does.
constexpr uint16_t TEST_VENDOR_ID = 0x1209;
constexpr uint16_t LINUX_FOUNDATION_ID = 0x1D6B;
constexpr uint16_t USB2_ROOT_HUB_ID = 0x0002;
constexpr uint16_t KERNEL_VERSION = 0x0601;  // a root hub's bcdDevice is the kernel's version

constexpr uint16_t HID_REPORT_SIZE = 33;  // a vendor-defined report of 64 bytes each way

constexpr uint8_t STRING_MANUFACTURER = 1;
constexpr uint8_t STRING_PRODUCT = 2;
constexpr uint8_t STRING_SERIAL = 3;
constexpr uint8_t STRING_FIRST_INTERFACE = 4;

constexpr const char* V1_INTERFACE_STRING = "CMSIS-DAP v1";

uint8_t low(uint16_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}
uint8_t high(uint16_t value) {
    return static_cast<uint8_t>(value >> 8);
}

void add_bytes(std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> more) {
    // Byte by byte: g++ 12 at -O3 misreads a range insert here (-Warray-bounds).
    for (uint8_t byte : more) bytes.push_back(byte);
}

// Interrupt endpoints of HID and CDC: 64 bytes (8 at low speed), polled
// every millisecond (bInterval 1, or 4 in microframes at high speed).
UsbEndpointSpec interrupt_endpoint(uint8_t address, UsbSpeed speed) {
    return {address, USB_ENDPOINT_XFER_INT, static_cast<uint16_t>(speed == UsbSpeed::low ? 8 : 64),
            static_cast<uint8_t>(speed == UsbSpeed::high ? 4 : 1)};
}

UsbEndpointSpec bulk_endpoint(uint8_t address, UsbSpeed speed) {
    return {address, USB_ENDPOINT_XFER_BULK, usb_bulk_packet_size(speed), 0};
}

UsbInterfaceSpec v2_interface(uint8_t number, UsbSpeed speed, bool trace) {
    UsbInterfaceSpec interface{number, USB_CLASS_VENDOR_SPEC, 0, 0, PROBE_INTERFACE_STRING,
                               {bulk_endpoint(PROBE_OUT_ENDPOINT, speed), bulk_endpoint(PROBE_IN_ENDPOINT, speed)}};
    if (trace) interface.endpoints.push_back(bulk_endpoint(PROBE_TRACE_ENDPOINT, speed));
    return interface;
}

UsbInterfaceSpec hid_interface(uint8_t number, UsbSpeed speed, uint8_t in, uint8_t out) {
    return {number, USB_CLASS_HID, 0, 0, V1_INTERFACE_STRING,
            {interrupt_endpoint(in, speed), interrupt_endpoint(out, speed)}};
}

UsbDeviceSpec test_device(UsbDeviceKind kind, UsbSpeed speed, uint16_t product_id, const std::string& product,
                          const std::string& serial) {
    return {kind, speed, TEST_VENDOR_ID, product_id, 0x0100, 0, 0, 0, "dapsim", product, serial, 0, 0x80, 50, {}};
}

std::vector<uint8_t> utf16_string(const std::string& text) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(2 + 2 * text.size()), USB_DT_STRING};
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// Interface strings are numbered from `first` (on the device, after its
// three), in interface order, skipping interfaces without one.
uint8_t interface_string_index(const UsbDeviceSpec& device, size_t position, uint8_t first = STRING_FIRST_INTERFACE) {
    if (device.interfaces[position].name.empty()) return 0;
    uint8_t index = first;
    for (size_t i = 0; i < position; ++i) {
        if (!device.interfaces[i].name.empty()) ++index;
    }
    return index;
}

}  // namespace

UsbDeviceSpec usb_device_spec(UsbDeviceKind kind, UsbSpeed speed, unsigned probe_number, unsigned ports) {
    switch (kind) {
        case UsbDeviceKind::probe:
        case UsbDeviceKind::composite_probe: {
            UsbDeviceSpec device = test_device(kind, speed, 0x0001, "dapsim CMSIS-DAP probe",
                                               "DAPSIM" + std::to_string(1000 + probe_number));
            if (kind == UsbDeviceKind::probe) {
                device.interfaces = {v2_interface(0, speed, false)};
            } else {
                device.interfaces = {hid_interface(0, speed, 0x83, 0x03), v2_interface(1, speed, true)};
            }
            return device;
        }
        case UsbDeviceKind::hid_probe: {
            UsbDeviceSpec device = test_device(kind, speed, 0x0002, "dapsim CMSIS-DAP v1 probe", "DAPSIMV1");
            // The serial port's data interface carries bulk endpoints and a
            // string naming the probe, but it is a CDC interface.
            device.interfaces = {hid_interface(0, speed, 0x81, 0x01),
                                 {1, USB_CLASS_COMM, 0x02, 0x01, "", {interrupt_endpoint(0x83, speed)}},
                                 {2, USB_CLASS_CDC_DATA, 0, 0, "CMSIS-DAP v1 CDC",
                                  {bulk_endpoint(0x02, speed), bulk_endpoint(0x82, speed)}}};
            return device;
        }
        case UsbDeviceKind::vendor_device: {
            UsbDeviceSpec device = test_device(kind, speed, 0x0003, "dapsim bulk loopback", "DAPSIMLB");
            device.interfaces = {{0, USB_CLASS_VENDOR_SPEC, 0, 0, "Bulk Loopback Interface",
                                  {bulk_endpoint(0x01, speed), bulk_endpoint(0x81, speed)}}};
            return device;
        }
        case UsbDeviceKind::unnamed_device: {
            UsbDeviceSpec device = test_device(kind, speed, 0x0004, "dapsim unnamed bulk device", "");
            device.interfaces = {{0, USB_CLASS_VENDOR_SPEC, 0, 0, "",
                                  {bulk_endpoint(0x01, speed), bulk_endpoint(0x81, speed)}}};
            return device;
        }
        case UsbDeviceKind::hub: {
            // A high-speed hub with one transaction translator; it runs at
            // high speed whatever the speed of the devices behind it.
            UsbDeviceSpec hub = test_device(kind, UsbSpeed::high, 0x0005, "dapsim USB 2.0 hub", "");
            hub.device_class = USB_CLASS_HUB;
            hub.device_protocol = 1;
            hub.max_child = static_cast<uint8_t>(ports);
            hub.attributes = 0xE0;  // self-powered, remote wake-up
            hub.interfaces = {{0, USB_CLASS_HUB, 0, 0, "", {{0x81, USB_ENDPOINT_XFER_INT, 1, 12}}}};
            return hub;
        }
        case UsbDeviceKind::root_hub:
            break;
    }
    // An xHCI controller's USB 2 root hub: a high-speed hub with a single
    // transaction translator, one interrupt endpoint for port changes.
    UsbDeviceSpec hub{kind,
                      UsbSpeed::high,
                      LINUX_FOUNDATION_ID,
                      USB2_ROOT_HUB_ID,
                      KERNEL_VERSION,
                      USB_CLASS_HUB,
                      0,
                      1,
                      "Linux 6.1.0-dapsim xhci-hcd",
                      "xHCI Host Controller",
                      "0000:00:14.0",
                      static_cast<uint8_t>(ports),
                      0xE0,  // self-powered, remote wake-up
                      0,
                      {{0, USB_CLASS_HUB, 0, 0, "", {{0x81, USB_ENDPOINT_XFER_INT, 4, 12}}}}};
    return hub;
}

const UsbInterfaceSpec* probe_interface(const UsbDeviceSpec& device) {
    if (device.kind != UsbDeviceKind::probe && device.kind != UsbDeviceKind::composite_probe) return nullptr;
    // A probe's one vendor-class interface, whatever its string says.
    for (const UsbInterfaceSpec& interface : device.interfaces) {
        if (interface.interface_class == USB_CLASS_VENDOR_SPEC) return &interface;
    }
    return nullptr;
}

void tell_usb_identity(ProbeModel& model, const UsbDeviceSpec& device) {
    model.identity.vendor = device.manufacturer;
    model.identity.product = device.product;
    model.identity.serial = device.serial;
}

std::vector<uint8_t> device_descriptor(const UsbDeviceSpec& device) {
    std::vector<uint8_t> bytes;
    add_bytes(bytes, {18, USB_DT_DEVICE, 0x00, 0x02,  // USB 2.0
                      device.device_class, device.device_subclass, device.device_protocol, 64,
                      low(device.vendor_id), high(device.vendor_id), low(device.product_id), high(device.product_id),
                      low(device.bcd_device), high(device.bcd_device), STRING_MANUFACTURER, STRING_PRODUCT,
                      static_cast<uint8_t>(device.serial.empty() ? 0 : STRING_SERIAL), 1});
    return bytes;
}

std::vector<uint8_t> interface_descriptors(const UsbDeviceSpec& device, uint8_t first_string) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < device.interfaces.size(); ++i) {
        const UsbInterfaceSpec& interface = device.interfaces[i];
        add_bytes(bytes, {9, USB_DT_INTERFACE, interface.number, 0,
                          static_cast<uint8_t>(interface.endpoints.size()), interface.interface_class,
                          interface.subclass, interface.protocol, interface_string_index(device, i, first_string)});
        if (interface.interface_class == USB_CLASS_HID) {
            add_bytes(bytes, {9, HID_DT_HID, 0x11, 0x01, 0, 1, HID_DT_REPORT, low(HID_REPORT_SIZE),
                              high(HID_REPORT_SIZE)});
        }
        for (const UsbEndpointSpec& endpoint : interface.endpoints) {
            add_bytes(bytes, {7, USB_DT_ENDPOINT, endpoint.address, endpoint.type, low(endpoint.max_packet),
                              high(endpoint.max_packet), endpoint.interval});
        }
    }
    return bytes;
}

std::vector<uint8_t> configuration_descriptor(const UsbDeviceSpec& device) {
    const std::vector<uint8_t> body = interface_descriptors(device, STRING_FIRST_INTERFACE);
    const auto total = static_cast<uint16_t>(9 + body.size());
    std::vector<uint8_t> bytes;
    add_bytes(bytes, {9, USB_DT_CONFIG, low(total), high(total),
                      static_cast<uint8_t>(device.interfaces.size()), PROBE_CONFIGURATION, 0, device.attributes,
                      device.max_power});
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::optional<std::vector<uint8_t>> string_descriptor(const UsbDeviceSpec& device, uint8_t index) {
    switch (index) {
        case 0: return std::vector<uint8_t>{4, USB_DT_STRING, 0x09, 0x04};  // English (United States)
        case STRING_MANUFACTURER: return utf16_string(device.manufacturer);
        case STRING_PRODUCT: return utf16_string(device.product);
        case STRING_SERIAL:
            if (device.serial.empty()) return std::nullopt;
            return utf16_string(device.serial);
        default: break;
    }
    for (size_t i = 0; i < device.interfaces.size(); ++i) {
        if (interface_string_index(device, i) == index) return utf16_string(device.interfaces[i].name);
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> device_qualifier(const UsbDeviceSpec& device) {
    if (device.speed != UsbSpeed::high || device.kind == UsbDeviceKind::root_hub) return std::nullopt;
    std::vector<uint8_t> bytes;
    add_bytes(bytes, {10, USB_DT_DEVICE_QUALIFIER, 0x00, 0x02, device.device_class, device.device_subclass,
                      device.device_protocol, 64, 1, 0});
    return bytes;
}

std::vector<uint8_t> hub_descriptor(const UsbDeviceSpec& hub) {
    // Two bitmaps of ports 0..N (bit 0 reserved): removable devices (all),
    // then the legacy power-control mask (all ones).
    const size_t bitmap = (hub.max_child + 1u + 7u) / 8u;
    std::vector<uint8_t> bytes;
    add_bytes(bytes, {static_cast<uint8_t>(7 + 2 * bitmap), USB_DT_HUB, hub.max_child,
                      0x0A, 0x00,  // no power switching, per-port over-current protection
                      10, 0});     // 20 ms from power-on to power-good; no current drawn
    bytes.insert(bytes.end(), bitmap, 0x00);
    bytes.insert(bytes.end(), bitmap, 0xFF);
    return bytes;
}
