// The USB face of the emulated devices, the same behind every transport
// (the umockdev bus and the FunctionFS gadget): what each kind of device is
// (IDs, strings, interfaces, endpoints), and its descriptors as bytes,
// little-endian as on the wire.
// A CMSIS-DAP v2 probe has one vendor-class interface with the string
// "CMSIS-DAP v2 Interface" and bulk OUT 0x01, bulk IN 0x81; a composite
// probe puts a HID interface 0 before it, making it interface 1, with a
// third (trace) bulk IN endpoint 0x82.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <linux/usb/ch11.h>  // USB_DT_HUB
#include <linux/usb/ch9.h>   // class codes, descriptor and transfer types

#include "sim/probe_model.h"  // UsbSpeed

inline constexpr uint8_t PROBE_OUT_ENDPOINT = 0x01;
inline constexpr uint8_t PROBE_IN_ENDPOINT = 0x81;
inline constexpr uint8_t PROBE_TRACE_ENDPOINT = 0x82;
inline constexpr uint8_t PROBE_CONFIGURATION = 1;
inline constexpr const char* PROBE_INTERFACE_STRING = "CMSIS-DAP v2 Interface";


enum class UsbDeviceKind {
    probe,              // a CMSIS-DAP v2 probe: the vendor interface alone
    composite_probe,    // HID interface 0, then the v2 interface 1 with a trace endpoint
    hid_probe,          // a CMSIS-DAP v1 probe: HID, with a virtual serial port (CDC)
    vendor_device,      // a vendor-class bulk device that is not a probe
    unnamed_device,     // a vendor-class bulk device whose interface has no string
    hub,                // an external high-speed hub
    root_hub,           // the bus's root hub, as Linux publishes it
};

struct UsbEndpointSpec {
    uint8_t address;
    uint8_t type;  // USB_ENDPOINT_XFER_BULK or USB_ENDPOINT_XFER_INT
    uint16_t max_packet;
    uint8_t interval;  // bInterval
};

struct UsbInterfaceSpec {
    uint8_t number;
    uint8_t interface_class;
    uint8_t subclass;
    uint8_t protocol;
    std::string name;  // empty: no interface string
    std::vector<UsbEndpointSpec> endpoints;
};

struct UsbDeviceSpec {
    UsbDeviceKind kind;
    UsbSpeed speed;
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t bcd_device;
    uint8_t device_class;
    uint8_t device_subclass;
    uint8_t device_protocol;
    std::string manufacturer;
    std::string product;
    std::string serial;  // empty: none
    uint8_t max_child = 0;      // ports, for a hub
    uint8_t attributes = 0x80;  // bmAttributes: bus-powered
    uint8_t max_power = 50;     // in 2 mA units
    std::vector<UsbInterfaceSpec> interfaces;
};

// A device of this kind. probe_number (from 1) makes each probe's serial
// number; ports is a root hub's port count.
UsbDeviceSpec usb_device_spec(UsbDeviceKind kind, UsbSpeed speed, unsigned probe_number = 1, unsigned ports = 0);

// The interface that carries the CMSIS-DAP v2 pipes, or nothing for a
// device that has none.
const UsbInterfaceSpec* probe_interface(const UsbDeviceSpec& device);

// What DAP_Info tells: the same identity as the device's USB strings.
void tell_usb_identity(ProbeModel& model, const UsbDeviceSpec& device);

std::vector<uint8_t> device_descriptor(const UsbDeviceSpec& device);
// The configuration descriptor with its interface and endpoint descriptors.
std::vector<uint8_t> configuration_descriptor(const UsbDeviceSpec& device);
// The interface descriptors in interface order, each followed by its HID
// class descriptor (a HID interface) and its endpoint descriptors. The
// interface strings are numbered from first_string, skipping interfaces
// without one.
std::vector<uint8_t> interface_descriptors(const UsbDeviceSpec& device, uint8_t first_string);
// String descriptor `index` (0: the language list); nothing for an unknown index.
std::optional<std::vector<uint8_t>> string_descriptor(const UsbDeviceSpec& device, uint8_t index);
// The device qualifier, which only a high-speed device has (it tells how
// the device would work at full speed); nothing otherwise. Linux's root
// hubs answer none either.
std::optional<std::vector<uint8_t>> device_qualifier(const UsbDeviceSpec& device);
// A hub's class descriptor: its ports, every one removable, no port power
// switching.
std::vector<uint8_t> hub_descriptor(const UsbDeviceSpec& hub);
