// Descriptor bytes as FunctionFS takes them (little-endian), the device's
// own: one function holds every interface, so its interface numbers are
// the device's, and the endpoint addresses, unique within the device, name
// the endpoints to FunctionFS while the UDC picks those the host sees.
#include "sim/gadget/ffs_descriptors.h"

#include <linux/usb/functionfs.h>

namespace {

constexpr uint8_t FIRST_STRING = 1;  // a function's strings are its own, from 1

// Lowest byte first, whatever the host's own byte order: 66 becomes 42 00 00 00 in hex.
void put_le32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// Each descriptor starts with its length.
uint32_t descriptor_count(const std::vector<uint8_t>& descriptors) {
    uint32_t count = 0;
    for (size_t at = 0; at < descriptors.size(); at += descriptors[at]) ++count;
    return count;
}

}  // namespace

std::vector<uint8_t> ffs_descriptor_block(const UsbDeviceSpec& full, const UsbDeviceSpec& high) {
    const std::vector<uint8_t> full_set = interface_descriptors(full, FIRST_STRING);
    const std::vector<uint8_t> high_set = interface_descriptors(high, FIRST_STRING);
    std::vector<uint8_t> block;
    put_le32(block, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    put_le32(block, static_cast<uint32_t>(4 * 5 + full_set.size() + high_set.size()));
    put_le32(block, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    put_le32(block, descriptor_count(full_set));
    put_le32(block, descriptor_count(high_set));
    block.insert(block.end(), full_set.begin(), full_set.end());
    block.insert(block.end(), high_set.begin(), high_set.end());
    return block;
}

std::vector<uint8_t> ffs_string_block(const UsbDeviceSpec& device) {
    std::vector<uint8_t> text;
    uint32_t count = 0;
    for (const UsbInterfaceSpec& interface : device.interfaces) {
        if (interface.name.empty()) continue;
        text.insert(text.end(), interface.name.begin(), interface.name.end());
        text.push_back(0);
        ++count;
    }
    std::vector<uint8_t> block;
    put_le32(block, FUNCTIONFS_STRINGS_MAGIC);
    put_le32(block, static_cast<uint32_t>(16 + 2 + text.size()));
    put_le32(block, count);
    put_le32(block, 1);  // in one language
    block.push_back(0x09);  // English (United States)
    block.push_back(0x04);
    block.insert(block.end(), text.begin(), text.end());
    return block;
}
