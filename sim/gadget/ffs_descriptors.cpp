// Descriptor bytes as FunctionFS takes them (little-endian). Interface
// numbers and endpoint addresses are the function's own: the composite
// layer renumbers interfaces and the UDC picks the endpoint addresses.
#include "sim/gadget/ffs_descriptors.h"

#include <string>

#include "sim/usb_speed.h"

namespace {

constexpr uint32_t DESCRIPTORS_MAGIC_V2 = 3;
constexpr uint32_t STRINGS_MAGIC = 2;
constexpr uint32_t HAS_FULL_SPEED = 1;
constexpr uint32_t HAS_HIGH_SPEED = 2;

constexpr uint8_t DESCRIPTOR_INTERFACE = 4;
constexpr uint8_t DESCRIPTOR_ENDPOINT = 5;
constexpr uint8_t DESCRIPTOR_HID = 0x21;
constexpr uint8_t DESCRIPTOR_HID_REPORT = 0x22;
constexpr uint8_t TRANSFER_BULK = 2;
constexpr uint8_t TRANSFER_INTERRUPT = 3;
constexpr uint8_t CLASS_HID = 3;
constexpr uint8_t CLASS_VENDOR_SPECIFIC = 0xFF;
constexpr uint8_t DIRECTION_IN = 0x80;

// The length of a CMSIS-DAP v1 report descriptor (vendor-defined 64-byte
// reports each way). No driver in the guest asks for the report itself.
constexpr uint8_t HID_REPORT_DESCRIPTOR_LENGTH = 33;

void put_le32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

bool is_hid(FunctionKind kind) {
    return kind == FunctionKind::hid_v1;
}

void add_endpoint(std::vector<uint8_t>& bytes, uint8_t address, uint8_t type, uint16_t packet_size, uint8_t interval) {
    const uint8_t endpoint[] = {7,          DESCRIPTOR_ENDPOINT, address, type, static_cast<uint8_t>(packet_size & 0xFF),
                                static_cast<uint8_t>(packet_size >> 8), interval};
    for (uint8_t byte : endpoint) bytes.push_back(byte);
}

// One speed's set: the interface, its class descriptor if any, its endpoints.
std::vector<uint8_t> speed_set(FunctionKind kind, bool high_speed) {
    const unsigned endpoints = ffs_endpoint_count(kind);
    const uint8_t interface_class = is_hid(kind) ? CLASS_HID : CLASS_VENDOR_SPECIFIC;
    std::vector<uint8_t> bytes = {9, DESCRIPTOR_INTERFACE, 0, 0, static_cast<uint8_t>(endpoints), interface_class,
                                  0, 0, 1};
    if (is_hid(kind)) {
        const uint8_t hid[] = {9, DESCRIPTOR_HID, 0x11, 0x01, 0, 1, DESCRIPTOR_HID_REPORT, HID_REPORT_DESCRIPTOR_LENGTH,
                               0};
        for (uint8_t byte : hid) bytes.push_back(byte);
        add_endpoint(bytes, 1, TRANSFER_INTERRUPT, 64, high_speed ? 4 : 1);
        add_endpoint(bytes, 2 | DIRECTION_IN, TRANSFER_INTERRUPT, 64, high_speed ? 4 : 1);
        return bytes;
    }
    const uint16_t packet = usb_bulk_packet_size(high_speed ? UsbSpeed::high : UsbSpeed::full);
    add_endpoint(bytes, 1, TRANSFER_BULK, packet, 0);
    add_endpoint(bytes, 2 | DIRECTION_IN, TRANSFER_BULK, packet, 0);
    if (endpoints == 3) add_endpoint(bytes, 3 | DIRECTION_IN, TRANSFER_BULK, packet, 0);
    return bytes;
}

unsigned descriptor_count(FunctionKind kind) {
    return 1 + (is_hid(kind) ? 1 : 0) + ffs_endpoint_count(kind);
}

}  // namespace

unsigned ffs_endpoint_count(FunctionKind kind) {
    return kind == FunctionKind::dap_with_trace ? 3 : 2;
}

std::vector<uint8_t> ffs_descriptor_block(FunctionKind kind) {
    const std::vector<uint8_t> full = speed_set(kind, false);
    const std::vector<uint8_t> high = speed_set(kind, true);
    std::vector<uint8_t> block;
    put_le32(block, DESCRIPTORS_MAGIC_V2);
    put_le32(block, static_cast<uint32_t>(4 * 5 + full.size() + high.size()));
    put_le32(block, HAS_FULL_SPEED | HAS_HIGH_SPEED);
    put_le32(block, descriptor_count(kind));
    put_le32(block, descriptor_count(kind));
    block.insert(block.end(), full.begin(), full.end());
    block.insert(block.end(), high.begin(), high.end());
    return block;
}

const char* ffs_interface_string(FunctionKind kind) {
    switch (kind) {
        case FunctionKind::dap:
        case FunctionKind::dap_with_trace: return "CMSIS-DAP v2 Interface";
        case FunctionKind::hid_v1: return "CMSIS-DAP v1";
        case FunctionKind::vendor_other: return "Vendor Bulk Interface";
    }
    return "";
}

std::vector<uint8_t> ffs_string_block(const std::string& text) {
    std::vector<uint8_t> block;
    put_le32(block, STRINGS_MAGIC);
    put_le32(block, static_cast<uint32_t>(16 + 2 + text.size() + 1));
    put_le32(block, 1);  // one string
    put_le32(block, 1);  // in one language
    block.push_back(0x09);  // English (United States)
    block.push_back(0x04);
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
    return block;
}
