// Command line of the FunctionFS probe gadget: which device it lays out on
// which UDC, and how its firmware behaves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/fault_options.h"

// What the gadget presents to the host.
enum class GadgetLayout {
    probe,      // one vendor interface "CMSIS-DAP v2 Interface": bulk OUT, bulk IN
    composite,  // HID interface 0 "CMSIS-DAP v1", then the vendor interface 1 with a trace bulk IN
    hid,        // a CMSIS-DAP v1 probe: one HID interface "CMSIS-DAP v1", interrupt IN and OUT
    vendor,     // a vendor-class bulk interface named otherwise ("Vendor Bulk Interface")
};

// How the firmware takes requests off the bulk OUT endpoint.
enum class GadgetReads {
    transfers,  // one read per whole transfer: ended by a short or zero-length packet
    packets,    // one read per packet
};

struct GadgetOptions {
    std::string name = "probe";      // configfs gadget and FunctionFS instance name
    std::string udc = "dummy_udc.0";
    GadgetLayout layout = GadgetLayout::probe;
    UsbSpeed speed = UsbSpeed::high;  // full or high
    GadgetReads reads = GadgetReads::transfers;
    // What the probe plays: the fault words of FAULTS in gadget_options.cpp.
    // --unplug-after also unbinds the UDC when a request meets the gone
    // firmware (the host sees a real disconnect); --interface-string names
    // the served interface (its layout's own when not given).
    FaultOptions faults;
    unsigned memory_size = PROBE_MEMORY_DEFAULT_SIZE;  // target memory; writes beyond it are refused
    std::string ready_file;  // created once the gadget is bound to its UDC
    std::string log_file;
    std::string memory_file;
    // The serial number in the device descriptor's strings ("" for none);
    // nothing: GADGET-NAME.
    std::optional<std::string> serial;
};

inline constexpr const char* GADGET_USAGE =
    "usage: dapgadget [--name NAME] [--udc UDC] [--layout probe|composite|hid|vendor]\n"
    "                 [--speed full|high] [--reads transfers|packets]\n"
    "                 [--memory-size BYTES] [--ready FILE] [--log FILE] [--memory-out FILE]\n"
    "                 [--serial TEXT]\n"
    "                 [--unplug-after K] [--mute-after K] [--reply-delay MS[:N]]\n"
    "                 [--stale-reply] [--interface-string TEXT] [--invalid-command CMD]...\n"
    "                 [--stuck-at OFFSET]...\n";

// The options, or nothing and a reason in *error.
std::optional<GadgetOptions> parse_gadget_options(const std::vector<std::string>& arguments, std::string* error);
