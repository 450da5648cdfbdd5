// Command line of the FunctionFS probe gadget: which device it lays out on
// which UDC, and how its firmware behaves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/probe_model.h"

// What the gadget presents to the host.
enum class GadgetLayout {
    probe,      // one vendor interface "CMSIS-DAP v2 Interface": bulk OUT, bulk IN
    composite,  // HID interface 0 "CMSIS-DAP v1", then the vendor interface 1 with a trace bulk IN
    hid,        // a CMSIS-DAP v1 probe: one HID interface "CMSIS-DAP v1", interrupt IN and OUT
    vendor,     // a vendor-class bulk interface named otherwise ("Vendor Bulk Interface")
};

enum class GadgetSpeed { full, high };

// How the firmware takes requests off the bulk OUT endpoint.
enum class GadgetReads {
    transfers,  // one read per whole transfer: ended by a short or zero-length packet
    packets,    // one read per packet
};

struct GadgetOptions {
    std::string name = "probe";      // configfs gadget and FunctionFS instance name
    std::string udc = "dummy_udc.0";
    GadgetLayout layout = GadgetLayout::probe;
    GadgetSpeed speed = GadgetSpeed::high;
    GadgetReads reads = GadgetReads::transfers;
    unsigned unplug_at = 0;  // the Nth request unbinds the UDC instead of being served; 0: never
    bool stale_reply = false;
    // --mute-after K: the first K vendor commands are answered, then none;
    // --reply-delay MS[:N]: the Nth vendor command's reply (every one's
    // without :N) comes MS ms late; --invalid-command CMD, each time: a
    // command byte the firmware lacks.
    ProbeFaults faults;
    size_t memory_size = PROBE_MEMORY_DEFAULT_SIZE;  // target memory; writes beyond it are refused
    // The served interface's string (a maker's, "Acme CMSIS-DAP"); empty: the layout's own.
    std::string interface_string;
    std::string ready_file;  // created once the gadget is bound to its UDC
    std::string log_file;
    std::string memory_file;
};

// The options, or nothing (with a message on stderr) when the line is wrong.
std::optional<GadgetOptions> parse_gadget_options(const std::vector<std::string>& arguments);
