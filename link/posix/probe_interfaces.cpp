// Finds CMSIS-DAP v2 interfaces from the descriptors the system caches, so
// that no device needs opening just to be listed.
#include "link/posix/probe_interfaces.h"

#include <array>
#include <string>

#include "link/posix/interface_name.h"
#include "link/posix/libusb_owners.h"

namespace {

constexpr uint8_t VENDOR_SPECIFIC_CLASS = 0xFF;
constexpr const char* PROBE_INTERFACE_MARK = "CMSIS-DAP";

bool has_bulk_endpoint(const libusb_interface_descriptor& setting) {
    for (uint8_t i = 0; i < setting.bNumEndpoints; ++i) {
        // The transfer type is only part of bmAttributes, hence the mask. Direction is not looked
        // at: one bulk endpoint, in or out, is enough.
        if ((setting.endpoint[i].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK) return true;
    }
    return false;
}

// Where the system publishes no interface strings, the device must be
// opened to read one; a device that cannot be opened is then not listed.
std::optional<std::string> interface_name(libusb_device* device, const InterfaceAddress& address,
                                          uint8_t string_index) {
    if (auto published = published_interface_name(address)) return published;
    return read_device_string(device, string_index);
}

bool device_location(libusb_device* device, InterfaceAddress* address) {
    std::array<uint8_t, MAX_PORT_DEPTH> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    // libusb reports a path too deep for the array as a negative error, so such a device is
    // skipped here and depth never exceeds the array in the copy below.
    if (depth <= 0) return false;  // a root hub, or the system gives no topology
    address->bus = libusb_get_bus_number(device);
    address->ports.assign(ports.begin(), ports.begin() + depth);
    return true;
}

void add_probe_interfaces(libusb_device* device, std::vector<InterfaceAddress>* found) {
    InterfaceAddress location;
    if (!device_location(device, &location)) return;
    libusb_config_descriptor* raw = nullptr;
    // This fails for a device that is not configured, which then adds nothing to the list.
    if (libusb_get_active_config_descriptor(device, &raw) != LIBUSB_SUCCESS) return;
    const LibusbConfig config(raw);
    location.configuration = config->bConfigurationValue;
    for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
        // Must come before altsetting[0] is read, which needs at least one setting to exist.
        if (config->interface[i].num_altsetting < 1) continue;
        const libusb_interface_descriptor& setting = config->interface[i].altsetting[0];
        // The descriptor checks go first because looking up the name may open the device;
        // interfaces that cannot match never cost that.
        if (setting.bInterfaceClass != VENDOR_SPECIFIC_CLASS || !has_bulk_endpoint(setting)) continue;
        // Each interface gets its own copy of the bus, ports and configuration, so a device with
        // two matching interfaces adds two addresses differing only in the interface number.
        InterfaceAddress address = location;
        // The number comes from the descriptor, not from i: interface numbers need not match their
        // place in the array.
        address.interface = setting.bInterfaceNumber;
        const auto name = interface_name(device, address, setting.iInterface);
        if (name && name->find(PROBE_INTERFACE_MARK) != std::string::npos) found->push_back(address);
    }
}

}  // namespace

std::optional<std::string> read_device_string(libusb_device* device, uint8_t string_index) {
    if (string_index == 0) return std::nullopt;
    libusb_device_handle* raw = nullptr;
    if (libusb_open(device, &raw) != LIBUSB_SUCCESS) return std::nullopt;
    const LibusbDeviceHandle handle(raw);
    std::array<unsigned char, 256> text{};
    const int length = libusb_get_string_descriptor_ascii(handle.get(), string_index, text.data(),
                                                          static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(length));
}

// Appends to found without clearing it. A count of zero or less adds nothing.
void list_probe_interfaces(libusb_device* const* devices, ssize_t count, std::vector<InterfaceAddress>* found) {
    for (ssize_t i = 0; i < count; ++i) add_probe_interfaces(devices[i], found);
}

// Compares only the place on the bus, so 3-2.4:1.0 and 3-2.4:1.1 find the same device;
// has_interface checks the remaining two numbers. No reference is added to the device returned.
libusb_device* find_device(libusb_device* const* devices, ssize_t count, const InterfaceAddress& address) {
    for (ssize_t i = 0; i < count; ++i) {
        InterfaceAddress location;
        if (device_location(devices[i], &location) && location.bus == address.bus &&
            location.ports == address.ports) {
            return devices[i];
        }
    }
    return nullptr;
}

bool has_interface(libusb_device* device, uint8_t configuration, uint8_t interface_number) {
    libusb_config_descriptor* raw = nullptr;
    if (libusb_get_active_config_descriptor(device, &raw) != LIBUSB_SUCCESS) return false;
    const LibusbConfig config(raw);
    // Interface numbers have meaning only within one configuration, so a device now running
    // another one does not match, even if it has an interface of that number.
    if (config->bConfigurationValue != configuration) return false;
    for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        // Only the number is compared; class, endpoints and name are not examined again as they
        // are when listing.
        if (interface.num_altsetting > 0 && interface.altsetting[0].bInterfaceNumber == interface_number) return true;
    }
    return false;
}
