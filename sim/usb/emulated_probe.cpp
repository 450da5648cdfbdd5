// usbfs as libusb drives it: capabilities, interface claims and the
// interface's driver (detached and attached again through usbfs), control
// URBs on endpoint 0 for descriptors and the standard requests, bulk URBs
// on the probe's pipes. A bulk OUT URB reaches the firmware as the packets the
// host controller would send: cut at the endpoint's packet size, with a
// zero-length packet after a full last one when the URB asks for it
// (USBDEVFS_URB_ZERO_PACKET). Every URB completes at once (or waits for a
// reply) and is handed back by the next REAPURB(NDELAY). A late reply
// (the firmware's reply delay) completes its URB only once its delay has
// passed since its request was taken, found by the reaps libusb keeps
// making while it waits; a URB that libusb discards at its own time-out
// leaves the reply queued in the firmware, as on a real probe.
#include "sim/usb/emulated_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

namespace {

constexpr size_t SETUP_SIZE = 8;
// The URB flags usbfs takes; ZERO_PACKET only acts on OUT transfers.
constexpr unsigned KNOWN_URB_FLAGS = USBDEVFS_URB_SHORT_NOT_OK | USBDEVFS_URB_ISO_ASAP |
                                     USBDEVFS_URB_BULK_CONTINUATION | USBDEVFS_URB_NO_FSBR |
                                     USBDEVFS_URB_ZERO_PACKET | USBDEVFS_URB_NO_INTERRUPT;

struct DataRef {
    void operator()(UMockdevIoctlData* data) const { g_object_unref(data); }
};
using DataPtr = std::unique_ptr<UMockdevIoctlData, DataRef>;

usbdevfs_urb* urb_of(UMockdevIoctlData* data) {
    return reinterpret_cast<usbdevfs_urb*>(data->data);
}

uint16_t le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

void finish(usbdevfs_urb* urb, int status, int actual_length) {
    urb->status = status;
    urb->actual_length = actual_length;
}

// A hub port's status as GET_STATUS gives it: powered, and with its device
// connected and enabled at its speed.
std::vector<uint8_t> port_status(const EmulatedProbe& hub, uint16_t port) {
    uint16_t status = USB_PORT_STAT_POWER;
    if (port >= 1 && port <= hub.port_speeds.size()) {
        const UsbSpeed speed = hub.port_speeds[port - 1];
        status |= USB_PORT_STAT_CONNECTION | USB_PORT_STAT_ENABLE;
        if (speed == UsbSpeed::low) status |= USB_PORT_STAT_LOW_SPEED;
        if (speed == UsbSpeed::high) status |= USB_PORT_STAT_HIGH_SPEED;
    }
    return {static_cast<uint8_t>(status & 0xFF), static_cast<uint8_t>(status >> 8), 0, 0};
}

// The hub class requests a hub answers, or nothing for a stall.
std::optional<std::vector<uint8_t>> hub_answer(const EmulatedProbe& hub, const uint8_t* setup) {
    const uint8_t recipient = setup[0] & USB_RECIP_MASK;
    const uint16_t value = le16(setup + 2);
    switch (setup[1]) {
        case USB_REQ_GET_DESCRIPTOR:
            if (value >> 8 != USB_DT_HUB) return std::nullopt;
            return hub_descriptor(hub.device);
        case USB_REQ_GET_STATUS:
            if (recipient == USB_RECIP_DEVICE) return std::vector<uint8_t>{0, 0, 0, 0};  // local power good
            if (recipient == USB_RECIP_OTHER) return port_status(hub, le16(setup + 4));
            return std::nullopt;
        case USB_REQ_CLEAR_FEATURE:
        case USB_REQ_SET_FEATURE: return std::vector<uint8_t>{};
        default: return std::nullopt;
    }
}

// The answer to a control request, or nothing for a stall.
std::optional<std::vector<uint8_t>> control_answer(const EmulatedProbe& probe, const uint8_t* setup) {
    const uint8_t request_type = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = le16(setup + 2);
    const bool hub = probe.device.device_class == USB_CLASS_HUB;
    if ((request_type & USB_TYPE_MASK) == USB_TYPE_CLASS && hub) return hub_answer(probe, setup);
    if ((request_type & USB_TYPE_MASK) != 0) return std::nullopt;  // no other class or vendor requests
    switch (request) {
        case USB_REQ_GET_DESCRIPTOR:
            switch (value >> 8) {
                case USB_DT_DEVICE: return device_descriptor(probe.device);
                case USB_DT_CONFIG: return configuration_descriptor(probe.device);
                case USB_DT_STRING: return string_descriptor(probe.device, static_cast<uint8_t>(value & 0xFF));
                case USB_DT_DEVICE_QUALIFIER: return device_qualifier(probe.device);  // a full-speed device stalls it
                default: return std::nullopt;
            }
        case USB_REQ_GET_STATUS: {
            const bool device = (request_type & USB_RECIP_MASK) == USB_RECIP_DEVICE;
            const bool self_powered = device && (probe.device.attributes & USB_CONFIG_ATT_SELFPOWER) != 0;
            return std::vector<uint8_t>{static_cast<uint8_t>(self_powered ? 1 : 0), 0};
        }
        case USB_REQ_GET_CONFIGURATION: return std::vector<uint8_t>{PROBE_CONFIGURATION};
        case USB_REQ_GET_INTERFACE: return std::vector<uint8_t>{0};
        case USB_REQ_SET_CONFIGURATION:
        case USB_REQ_SET_INTERFACE:
        case USB_REQ_CLEAR_FEATURE:
        case USB_REQ_SET_FEATURE: return std::vector<uint8_t>{};
        default: return std::nullopt;
    }
}

void serve_control(const EmulatedProbe& probe, usbdevfs_urb* urb, uint8_t* buffer) {
    if (urb->buffer_length < static_cast<int>(SETUP_SIZE)) return finish(urb, -EINVAL, 0);
    const uint16_t wanted = le16(buffer + 6);
    const auto answer = control_answer(probe, buffer);
    if (!answer) return finish(urb, -EPIPE, 0);
    size_t length = std::min<size_t>(answer->size(), wanted);
    length = std::min<size_t>(length, static_cast<size_t>(urb->buffer_length) - SETUP_SIZE);
    if ((buffer[0] & USB_DIR_IN) != 0) std::memcpy(buffer + SETUP_SIZE, answer->data(), length);
    finish(urb, 0, (buffer[0] & USB_DIR_IN) != 0 ? static_cast<int>(length) : 0);
}

// The kernel's completion status for what the firmware did.
int urb_status(ProbeStatus status) {
    switch (status) {
        case ProbeStatus::ok: return 0;
        case ProbeStatus::failed: return -EPROTO;      // a bus error: libusb reports an I/O error
        case ProbeStatus::unplugged: return -ESHUTDOWN;  // the device went away during the transfer
        case ProbeStatus::overflow: return -EOVERFLOW;   // babble: the device sent too much
        case ProbeStatus::no_reply: return 0;
    }
    return -EPROTO;
}

// Whether the v2 pipes are halted: the chosen vendor command is answered.
bool halted(const EmulatedProbe& probe) {
    return probe.stall_after && probe.model.vendor_commands >= *probe.stall_after && !probe.model.reply_pending;
}

// Tries to finish a bulk IN URB; false while the firmware has no reply,
// or its reply is not due yet.
bool serve_bulk_in(EmulatedProbe& probe, usbdevfs_urb* urb, uint8_t* buffer) {
    if (halted(probe)) {
        finish(urb, -EPIPE, 0);
        return true;
    }
    size_t received = 0;
    const ProbeStatus status =
        probe_reply(probe.model, buffer, static_cast<size_t>(urb->buffer_length), &received);
    if (status == ProbeStatus::no_reply) return false;
    if (status == ProbeStatus::overflow) probe_discard_reply(probe.model);
    finish(urb, urb_status(status), static_cast<int>(received));
    return true;
}

void serve_bulk_out(EmulatedProbe& probe, usbdevfs_urb* urb, const uint8_t* buffer) {
    if (halted(probe)) return finish(urb, -EPIPE, 0);
    const bool zero_packet = (urb->flags & USBDEVFS_URB_ZERO_PACKET) != 0;
    const ProbeStatus status =
        probe_receive_transfer(probe.model, buffer, static_cast<size_t>(urb->buffer_length), zero_packet);
    finish(urb, urb_status(status), status == ProbeStatus::ok ? urb->buffer_length : 0);
}

// The probe's v2 interface, when this device is a probe.
const UsbInterfaceSpec* v2_interface(const EmulatedProbe& probe) {
    return probe_interface(probe.device);
}

bool is_claimed(const EmulatedProbe& probe, unsigned interface) {
    return interface < 32 && (probe.claimed >> interface & 1u) != 0;
}

bool claimed_by(const EmulatedProbe& probe, unsigned interface, const UMockdevIoctlClient* client) {
    return is_claimed(probe, interface) && probe.claimant == client;
}

// The firmware's pipes: a bulk URB on the v2 interface's OUT or IN
// endpoint, with that interface claimed by the client that sent it.
bool on_probe_pipe(const EmulatedProbe& probe, const usbdevfs_urb* urb, uint8_t endpoint,
                   const UMockdevIoctlClient* client) {
    const UsbInterfaceSpec* interface = v2_interface(probe);
    return interface != nullptr && urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == endpoint &&
           claimed_by(probe, interface->number, client);
}

void give_up_claims(EmulatedProbe& probe) {
    if (probe.claimant != nullptr) g_object_unref(probe.claimant);
    probe.claimant = nullptr;
    probe.claimed = 0;
}

// The URB's data buffer, resolved into this process (a child of the URB
// data, so it is written back when the URB is reaped).
uint8_t* urb_buffer(UMockdevIoctlData* urb_data) {
    const usbdevfs_urb* urb = urb_of(urb_data);
    if (urb->buffer_length <= 0) return nullptr;
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                                            static_cast<gsize>(urb->buffer_length), nullptr);
    if (buffer == nullptr) return nullptr;
    uint8_t* bytes = buffer->data;
    g_object_unref(buffer);  // the parent keeps the resolved block alive
    return bytes;
}

void release_urb(const HeldUrb& urb) {
    g_object_unref(urb.data);
    g_object_unref(urb.client);
}

// Drops, unserved, the held URBs of the clients `gone` names.
template <typename Gone>
void drop_urbs(EmulatedProbe& probe, Gone gone) {
    for (auto* queue : {&probe.waiting, &probe.completed}) {
        std::erase_if(*queue, [&](const HeldUrb& urb) {
            if (!gone(urb.client)) return false;
            release_urb(urb);
            return true;
        });
    }
}

// The URBs of clients that have gone: killed unserved, so that a reply
// the firmware holds waits for the next program's read.
void drop_vanished(EmulatedProbe& probe) {
    if (probe.claimant != nullptr && !umockdev_ioctl_client_get_connected(probe.claimant)) give_up_claims(probe);
    drop_urbs(probe, [](UMockdevIoctlClient* client) { return !umockdev_ioctl_client_get_connected(client); });
}

// Bulk IN URBs waiting for a reply are finished when one arrives.
void serve_waiting(EmulatedProbe& probe) {
    drop_vanished(probe);
    while (!probe.waiting.empty()) {
        const HeldUrb urb = probe.waiting.front();
        if (!serve_bulk_in(probe, urb_of(urb.data), urb_buffer(urb.data))) return;
        probe.waiting.pop_front();
        probe.completed.push_back(urb);
    }
}

// An unplugged device finishes whatever it still holds.
void unplug_waiting(EmulatedProbe& probe) {
    for (const HeldUrb& urb : probe.waiting) {
        finish(urb_of(urb.data), -ESHUTDOWN, 0);
        probe.completed.push_back(urb);
    }
    probe.waiting.clear();
}

HeldUrb hold(DataPtr& urb_data, UMockdevIoctlClient* client) {
    return HeldUrb{urb_data.release(), static_cast<UMockdevIoctlClient*>(g_object_ref(client))};
}

int submit(EmulatedProbe& probe, UMockdevIoctlData* arg, UMockdevIoctlClient* client) {
    DataPtr urb_data(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr));
    if (!urb_data) return EFAULT;
    usbdevfs_urb* urb = urb_of(urb_data.get());
    if ((urb->flags & ~KNOWN_URB_FLAGS) != 0) return EINVAL;  // as the kernel refuses them
    uint8_t* buffer = urb_buffer(urb_data.get());
    if (buffer == nullptr && urb->buffer_length > 0) return EFAULT;

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0) {
        serve_control(probe, urb, buffer);
    } else if (on_probe_pipe(probe, urb, PROBE_OUT_ENDPOINT, client)) {
        serve_bulk_out(probe, urb, buffer);
        serve_waiting(probe);
    } else if (on_probe_pipe(probe, urb, PROBE_IN_ENDPOINT, client)) {
        if (!serve_bulk_in(probe, urb, buffer)) {
            probe.waiting.push_back(hold(urb_data, client));
            return 0;
        }
    } else {
        // Another device, another interface or endpoint, or an unclaimed
        // interface: nothing that the firmware serves.
        ++probe.stray_transfers;
        return EINVAL;
    }
    if (probe.model.unplugged) unplug_waiting(probe);
    probe.completed.push_back(hold(urb_data, client));
    return 0;
}

// Hands the oldest finished URB back through the caller's pointer slot. A
// late reply that has come due finishes its waiting URB first.
int reap(EmulatedProbe& probe, UMockdevIoctlData* arg, UMockdevIoctlClient* client) {
    auto own = [&] {
        return std::find_if(probe.completed.begin(), probe.completed.end(),
                            [&](const HeldUrb& urb) { return urb.client == client; });
    };
    auto found = own();
    if (found == probe.completed.end()) {
        serve_waiting(probe);
        found = own();
    }
    if (found == probe.completed.end()) return probe.model.unplugged ? ENODEV : EAGAIN;
    DataPtr urb_data(found->data);
    g_object_unref(found->client);
    probe.completed.erase(found);
    DataPtr slot(umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr));
    if (!slot || !umockdev_ioctl_data_set_ptr(slot.get(), 0, urb_data.get())) return EFAULT;
    return 0;
}

// Discarding moves a waiting URB to the finished ones with -ENOENT.
int discard(EmulatedProbe& probe, UMockdevIoctlData* arg, UMockdevIoctlClient* client) {
    const gulong address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    for (auto it = probe.waiting.begin(); it != probe.waiting.end(); ++it) {
        if (it->client != client || it->data->client_addr != address) continue;
        finish(urb_of(it->data), -ENOENT, 0);
        probe.completed.push_back(*it);
        probe.waiting.erase(it);
        return 0;
    }
    return EINVAL;
}

bool has_interface(const EmulatedProbe& probe, unsigned interface) {
    for (const UsbInterfaceSpec& described : probe.device.interfaces) {
        if (described.number == interface) return true;
    }
    return false;
}

bool is_v2(const EmulatedProbe& probe, unsigned interface) {
    const UsbInterfaceSpec* v2 = v2_interface(probe);
    return v2 != nullptr && v2->number == interface;
}

// The driver usbfs names for an interface: the kernel driver while it is
// bound, "usbfs" while a program has claimed it, none otherwise.
const char* interface_driver(const EmulatedProbe& probe, unsigned interface) {
    if (is_v2(probe, interface) && probe.driver_bound) return probe.kernel_driver.c_str();
    if ((is_v2(probe, interface) && probe.held) || is_claimed(probe, interface)) return "usbfs";
    return nullptr;
}

// The argument points at the interface number.
int interface_argument(UMockdevIoctlData* arg, unsigned* interface) {
    DataPtr number(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr));
    if (!number) return EFAULT;
    *interface = *reinterpret_cast<const unsigned*>(number->data);
    return 0;
}

// Busy while another driver has the interface: a kernel driver, or
// another program's claim (of this device: one program at a time).
int claim(EmulatedProbe& probe, unsigned interface, UMockdevIoctlClient* client) {
    if (!has_interface(probe, interface)) return EINVAL;
    if (probe.claimant != nullptr && probe.claimant != client) return EBUSY;
    if (interface_driver(probe, interface) != nullptr && !claimed_by(probe, interface, client)) return EBUSY;
    if (probe.claimant == nullptr) {
        probe.claimant = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
        probe.claimant_seen = probe.model.now;
    }
    probe.claimed |= 1u << interface;
    return 0;
}

int release(EmulatedProbe& probe, unsigned interface, const UMockdevIoctlClient* client) {
    if (!has_interface(probe, interface)) return EINVAL;
    if (!claimed_by(probe, interface, client)) return EINVAL;
    probe.claimed &= ~(1u << interface);
    if (probe.claimed == 0) give_up_claims(probe);
    return 0;
}

// Unbinds the interface's driver, then claims it; the flags may spare a
// driver by name (libusb spares "usbfs": another program's claim).
int disconnect_claim(EmulatedProbe& probe, UMockdevIoctlData* arg, UMockdevIoctlClient* client) {
    DataPtr data(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), nullptr));
    if (!data) return EFAULT;
    const auto& request = *reinterpret_cast<const usbdevfs_disconnect_claim*>(data->data);
    if (!has_interface(probe, request.interface)) return EINVAL;
    if (probe.claimant != nullptr && probe.claimant != client) return EBUSY;  // another program's claim stays
    if (const char* driver = interface_driver(probe, request.interface)) {
        const bool named = std::strncmp(request.driver, driver, sizeof(request.driver)) == 0;
        if ((request.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0 && !named) return EBUSY;
        if ((request.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0 && named) return EBUSY;
        if (is_v2(probe, request.interface) && probe.held) return EBUSY;  // never given up
        if (is_v2(probe, request.interface)) probe.driver_bound = false;
    }
    return claim(probe, request.interface, client);
}

int get_driver(const EmulatedProbe& probe, UMockdevIoctlData* arg) {
    DataPtr data(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr));
    if (!data) return EFAULT;
    auto& request = *reinterpret_cast<usbdevfs_getdriver*>(data->data);
    const char* driver = has_interface(probe, request.interface) ? interface_driver(probe, request.interface) : nullptr;
    if (driver == nullptr) return ENODATA;
    std::strncpy(request.driver, driver, sizeof(request.driver) - 1);
    request.driver[sizeof(request.driver) - 1] = '\0';
    return 0;
}

// USBDEVFS_IOCTL passes a request on to the interface's driver:
// DISCONNECT unbinds it; CONNECT lets a kernel driver bind to an interface
// that has none, and the result says whether one did.
int driver_request(EmulatedProbe& probe, UMockdevIoctlData* arg, long* result) {
    DataPtr data(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr));
    if (!data) return EFAULT;
    const auto& command = *reinterpret_cast<const usbdevfs_ioctl*>(data->data);
    const unsigned interface = static_cast<unsigned>(command.ifno);
    if (command.ifno < 0 || !has_interface(probe, interface)) return EINVAL;
    const bool bound = interface_driver(probe, interface) != nullptr;
    if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!bound) return ENODATA;
        if (is_v2(probe, interface) && probe.held) return EBUSY;  // never given up
        if (is_v2(probe, interface)) probe.driver_bound = false;
        probe.claimed &= ~(1u << interface);  // a claim through usbfs goes too
        if (probe.claimed == 0) give_up_claims(probe);
        return 0;
    }
    if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        if (bound) return EBUSY;
        if (is_v2(probe, interface) && !probe.kernel_driver.empty()) {
            probe.driver_bound = true;
            *result = 1;
        }
        return 0;
    }
    return ENOTTY;
}

// One usbfs request; returns the errno to report (0: success, with the
// request's result in *result).
int serve_request(EmulatedProbe& probe, UMockdevIoctlClient* client, long* result) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (probe.model.unplugged && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) return ENODEV;
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            DataPtr caps(umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr));
            if (!caps) return EFAULT;
            *reinterpret_cast<uint32_t*>(caps->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                       USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            return 0;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            unsigned interface = 0;
            if (const int error = interface_argument(arg, &interface)) return error;
            return request == USBDEVFS_CLAIMINTERFACE ? claim(probe, interface, client)
                                                      : release(probe, interface, client);
        }
        case USBDEVFS_DISCONNECT_CLAIM: return disconnect_claim(probe, arg, client);
        case USBDEVFS_GETDRIVER: return get_driver(probe, arg);
        case USBDEVFS_IOCTL: return driver_request(probe, arg, result);
        case USBDEVFS_SUBMITURB: return submit(probe, arg, client);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: return reap(probe, arg, client);
        case USBDEVFS_DISCARDURB: return discard(probe, arg, client);
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET: return 0;
        default: return ENOTTY;
    }
}

}  // namespace

bool emulated_probe_claimed(const EmulatedProbe& probe) {
    const UsbInterfaceSpec* interface = v2_interface(probe);
    return interface != nullptr && is_claimed(probe, interface->number);
}

bool emulated_probe_driver_left_detached(const EmulatedProbe& probe) {
    return !probe.kernel_driver.empty() && !probe.driver_bound;
}

namespace {

// A program that is alive keeps asking while it holds its claim: libusb
// reaps its transfers by polling. umockdev, though, may never notice that
// a killed program's connection closed, where the kernel gives its claims
// up as it closes its files. A claim that meets a holder silent for longer
// than this takes the interface over, and the silent holder's transfers go
// with it, as they would have with the program.
constexpr auto HOLDER_AT_WORK = std::chrono::milliseconds(200);

bool claiming(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    return request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_DISCONNECT_CLAIM;
}

void retire_silent_holder(EmulatedProbe& probe, UMockdevIoctlClient* client) {
    if (probe.claimant == nullptr || probe.claimant == client || !claiming(client)) return;
    if (probe.model.now - probe.claimant_seen < HOLDER_AT_WORK) return;
    drop_urbs(probe, [holder = probe.claimant](UMockdevIoctlClient* client) { return client == holder; });
    give_up_claims(probe);
}

}  // namespace

gboolean emulated_probe_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
    auto& probe = *static_cast<EmulatedProbe*>(user_data);
    int error = 0;
    long result = 0;
    {
        const std::lock_guard<std::mutex> guard(probe.lock);
        probe.model.now = probe_steady_now();
        drop_vanished(probe);
        if (client == probe.claimant) probe.claimant_seen = probe.model.now;
        retire_silent_holder(probe, client);
        error = serve_request(probe, client, &result);
    }
    umockdev_ioctl_client_complete(client, error == 0 ? result : -1, error);
    return TRUE;
}

void emulated_probe_unplug(EmulatedProbe& probe) {
    const std::lock_guard<std::mutex> guard(probe.lock);
    probe.model.unplugged = true;
    unplug_waiting(probe);
}

void emulated_probe_drop_urbs(EmulatedProbe& probe) {
    const std::lock_guard<std::mutex> guard(probe.lock);
    if (probe.claimant != nullptr) g_object_unref(probe.claimant);
    probe.claimant = nullptr;  // the claims stay on record for the harness to read
    for (const HeldUrb& urb : probe.completed) release_urb(urb);
    for (const HeldUrb& urb : probe.waiting) release_urb(urb);
    probe.completed.clear();
    probe.waiting.clear();
}
