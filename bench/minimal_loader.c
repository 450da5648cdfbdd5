/* The least a download through a CMSIS-DAP v2 probe can do on libusb, in
 * plain C: the yardstick for dapload's fixed cost per run (fixed_cost_bench).
 *
 * One libusb context and one device list. The probe interface is matched
 * as dapload matches it: the first alternate setting of a vendor-class
 * (0xFF) interface with a bulk endpoint, whose interface string, read from
 * sysfs without opening the device, contains "CMSIS-DAP"; the last such
 * interface in bus order is used. Then the same pipe set-up (the IN pipe
 * drained with 5 ms reads, a zero-length packet after every write that
 * fills its last packet), the same write requests in 128-byte chunks from
 * 0x1B040000, and the finish. Nothing is printed but a failure.
 *
 * Usage: minimal_loader IMAGE
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <libusb.h>

enum {
    VENDOR_CLASS = 0xFF,
    MAX_PORTS = 7,
    CHUNK = 128,
    HEADER = 8,
    ENVELOPE = 3,
    DRAIN_TIMEOUT_MS = 5,
    DRAIN_BUFFER = 1024,
    DRAIN_READS_MAX = 64,
};
static const uint32_t LOAD_ADDRESS = 0x1B040000u;

struct Probe {
    libusb_device* device;
    uint8_t bus;
    uint8_t ports[MAX_PORTS];
    int depth;
    uint8_t configuration;
    uint8_t interface;
    uint8_t in;
    uint8_t out;
    uint16_t out_packet;
};

/* Bus order: bus, ports, configuration, interface. */
static int comes_after(const struct Probe* a, const struct Probe* b) {
    if (a->bus != b->bus) return a->bus > b->bus;
    for (int i = 0; i < a->depth && i < b->depth; ++i) {
        if (a->ports[i] != b->ports[i]) return a->ports[i] > b->ports[i];
    }
    if (a->depth != b->depth) return a->depth > b->depth;
    if (a->configuration != b->configuration) return a->configuration > b->configuration;
    return a->interface > b->interface;
}

static int names_a_probe(const struct Probe* p) {
    char path[128];
    int n = snprintf(path, sizeof path, "/sys/bus/usb/devices/%u-", p->bus);
    for (int i = 0; i < p->depth; ++i) n += snprintf(path + n, sizeof path - (size_t)n, i ? ".%u" : "%u", p->ports[i]);
    snprintf(path + n, sizeof path - (size_t)n, ":%u.%u/interface", p->configuration, p->interface);
    FILE* file = fopen(path, "r");
    if (file == NULL) return 0;
    char name[256] = "";
    const int read = fgets(name, sizeof name, file) != NULL;
    fclose(file);
    return read && strstr(name, "CMSIS-DAP") != NULL;
}

/* Keeps in *best the device's probe interface that comes last in bus order. */
static void consider(libusb_device* device, struct Probe* best) {
    struct Probe p = {.device = device, .bus = libusb_get_bus_number(device)};
    p.depth = libusb_get_port_numbers(device, p.ports, MAX_PORTS);
    if (p.depth <= 0) return;
    struct libusb_config_descriptor* config = NULL;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return;
    p.configuration = config->bConfigurationValue;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        if (config->interface[i].num_altsetting < 1) continue;
        const struct libusb_interface_descriptor* setting = &config->interface[i].altsetting[0];
        if (setting->bInterfaceClass != VENDOR_CLASS) continue;
        p.interface = setting->bInterfaceNumber;
        p.in = p.out = 0;
        for (int e = 0; e < setting->bNumEndpoints; ++e) {
            const struct libusb_endpoint_descriptor* endpoint = &setting->endpoint[e];
            if ((endpoint->bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            if (endpoint->bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                if (p.in == 0) p.in = endpoint->bEndpointAddress;
            } else if (p.out == 0) {
                p.out = endpoint->bEndpointAddress;
                p.out_packet = endpoint->wMaxPacketSize & 0x07FF;
            }
        }
        if ((p.in == 0 && p.out == 0) || !names_a_probe(&p)) continue;
        if (best->device == NULL || comes_after(&p, best)) *best = p;
    }
    libusb_free_config_descriptor(config);
}

static int write_request(libusb_device_handle* handle, const struct Probe* p, unsigned char* bytes, int length) {
    int done = 0;
    if (libusb_bulk_transfer(handle, p->out, bytes, length, &done, 0) != LIBUSB_SUCCESS || done != length) return 0;
    if (p->out_packet == 0 || length % p->out_packet != 0) return 1;
    return libusb_bulk_transfer(handle, p->out, bytes, 0, &done, 0) == LIBUSB_SUCCESS;
}

/* One request and its reply, which echoes the envelope. */
static int exchange(libusb_device_handle* handle, const struct Probe* p, unsigned char* request, int length) {
    if (!write_request(handle, p, request, length)) return 0;
    unsigned char reply[ENVELOPE];
    int done = 0;
    return libusb_bulk_transfer(handle, p->in, reply, ENVELOPE, &done, 0) == LIBUSB_SUCCESS && done == ENVELOPE &&
           memcmp(reply, request, ENVELOPE) == 0;
}

static int drain(libusb_device_handle* handle, const struct Probe* p) {
    unsigned char buffer[DRAIN_BUFFER];
    for (int reads = 0; reads < DRAIN_READS_MAX; ++reads) {
        int done = 0;
        const int result = libusb_bulk_transfer(handle, p->in, buffer, sizeof buffer, &done, DRAIN_TIMEOUT_MS);
        if (result == LIBUSB_ERROR_TIMEOUT) return 1;
        if (result != LIBUSB_SUCCESS) return 0;
    }
    return 0;
}

static int download(libusb_device_handle* handle, const struct Probe* p, FILE* image) {
    unsigned char request[HEADER + CHUNK] = {0x7F, 0x01, 0x95};
    uint32_t address = LOAD_ADDRESS;
    size_t count = 0;
    while ((count = fread(request + HEADER, 1, CHUNK, image)) > 0) {
        for (int i = 0; i < 4; ++i) request[3 + i] = (unsigned char)(address >> (8 * i));
        request[7] = (unsigned char)count;
        if (!exchange(handle, p, request, (int)(HEADER + count))) return 0;
        address += (uint32_t)count;
    }
    unsigned char finish[ENVELOPE] = {0x7F, 0x01, 0x96};
    return !ferror(image) && exchange(handle, p, finish, ENVELOPE);
}

static int load(libusb_context* context, FILE* image) {
    libusb_device** list = NULL;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) return 0;
    struct Probe probe = {0};
    for (ssize_t i = 0; i < count; ++i) consider(list[i], &probe);
    libusb_device_handle* handle = NULL;
    const int opened = probe.device != NULL && libusb_open(probe.device, &handle) == LIBUSB_SUCCESS;
    libusb_free_device_list(list, 1);
    if (!opened) return 0;
    int done = 0;
    if (libusb_claim_interface(handle, probe.interface) == LIBUSB_SUCCESS) {
        done = drain(handle, &probe) && download(handle, &probe, image);
        libusb_release_interface(handle, probe.interface);
    }
    libusb_close(handle);
    return done;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: minimal_loader IMAGE\n");
        return 2;
    }
    FILE* image = fopen(argv[1], "rb");
    if (image == NULL) {
        perror(argv[1]);
        return 1;
    }
    libusb_context* context = NULL;
    int done = 0;
    if (libusb_init(&context) == LIBUSB_SUCCESS) {
        done = load(context, image);
        libusb_exit(context);
    }
    fclose(image);
    if (!done) fprintf(stderr, "minimal_loader: the download failed\n");
    return done ? 0 : 1;
}
