// Descriptor bytes of the emulated probe, little-endian as on the wire.
#include "sim/usb/usb_descriptors.h"

namespace {

// pid.codes' vendor ID with one of its product IDs set aside for testing.
constexpr uint16_t VENDOR_ID = 0x1209;
constexpr uint16_t PRODUCT_ID = 0x0001;

constexpr uint8_t DESCRIPTOR_DEVICE = 1;
constexpr uint8_t DESCRIPTOR_CONFIGURATION = 2;
constexpr uint8_t DESCRIPTOR_STRING = 3;
constexpr uint8_t DESCRIPTOR_INTERFACE = 4;
constexpr uint8_t DESCRIPTOR_ENDPOINT = 5;
constexpr uint8_t TRANSFER_BULK = 2;
constexpr uint8_t CLASS_VENDOR_SPECIFIC = 0xFF;

constexpr uint8_t STRING_MANUFACTURER = 1;
constexpr uint8_t STRING_PRODUCT = 2;
constexpr uint8_t STRING_SERIAL = 3;
constexpr uint8_t STRING_INTERFACE = 4;

uint8_t low(uint16_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}
uint8_t high(uint16_t value) {
    return static_cast<uint8_t>(value >> 8);
}

// Bulk endpoints carry 512-byte packets at high speed and 64 at full
// speed. Low speed has no bulk transfers on a real bus; the emulation
// offers them with 8-byte packets so that the speed report can be tested.
uint16_t bulk_packet_size(UsbSpeed speed) {
    switch (speed) {
        case UsbSpeed::low: return 8;
        case UsbSpeed::full: return 64;
        case UsbSpeed::high: return 512;
    }
    return 64;
}

void add_endpoint(std::vector<uint8_t>& bytes, uint8_t address, uint16_t packet_size) {
    const uint8_t endpoint[] = {7, DESCRIPTOR_ENDPOINT, address, TRANSFER_BULK, low(packet_size), high(packet_size), 0};
    // Byte by byte: g++ 12 at -O3 misreads a range insert here (-Warray-bounds).
    for (uint8_t byte : endpoint) bytes.push_back(byte);
}

std::vector<uint8_t> utf16_string(const std::string& text) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(2 + 2 * text.size()), DESCRIPTOR_STRING};
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

}  // namespace

std::vector<uint8_t> device_descriptor() {
    return {18,          DESCRIPTOR_DEVICE,    0x00, 0x02,  // USB 2.0
            0,           0,                    0,    64,    // class per interface; 64-byte control packets
            low(VENDOR_ID), high(VENDOR_ID),   low(PRODUCT_ID), high(PRODUCT_ID),
            0x00,        0x01,                                // device release 1.00
            STRING_MANUFACTURER, STRING_PRODUCT, STRING_SERIAL, 1};
}

std::vector<uint8_t> configuration_descriptor(UsbSpeed speed) {
    constexpr uint16_t total = 9 + 9 + 7 + 7;
    std::vector<uint8_t> bytes = {9, DESCRIPTOR_CONFIGURATION, low(total), high(total), 1, PROBE_CONFIGURATION,
                                  0, 0x80, 50};  // bus-powered, 100 mA
    const uint8_t interface[] = {9, DESCRIPTOR_INTERFACE, PROBE_INTERFACE, 0, 2, CLASS_VENDOR_SPECIFIC, 0, 0,
                                 STRING_INTERFACE};
    for (uint8_t byte : interface) bytes.push_back(byte);
    add_endpoint(bytes, PROBE_OUT_ENDPOINT, bulk_packet_size(speed));
    add_endpoint(bytes, PROBE_IN_ENDPOINT, bulk_packet_size(speed));
    return bytes;
}

std::optional<std::vector<uint8_t>> string_descriptor(uint8_t index, unsigned probe_number) {
    switch (index) {
        case 0: return std::vector<uint8_t>{4, DESCRIPTOR_STRING, 0x09, 0x04};  // English (United States)
        case STRING_MANUFACTURER: return utf16_string("dapsim");
        case STRING_PRODUCT: return utf16_string("dapsim CMSIS-DAP probe");
        case STRING_SERIAL: return utf16_string("DAPSIM" + std::to_string(1000 + probe_number));
        case STRING_INTERFACE: return utf16_string(PROBE_INTERFACE_STRING);
        default: return std::nullopt;
    }
}

std::string sysfs_speed(UsbSpeed speed) {
    switch (speed) {
        case UsbSpeed::low: return "1.5";
        case UsbSpeed::full: return "12";
        case UsbSpeed::high: return "480";
    }
    return "12";
}
