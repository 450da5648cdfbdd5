// Command line of the FunctionFS probe gadget: which device it lays out on
// which UDC, and how its firmware behaves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/fault_options.h"
#include "sim/usb_descriptors.h"

// How the firmware takes requests off the bulk OUT endpoint.
enum class GadgetReads {
    transfers,  // one read per whole transfer: ended by a short or zero-length packet
    packets,    // one read per packet
};

struct GadgetOptions {
    std::string name = "probe";      // configfs gadget and FunctionFS instance name
    std::string udc = "dummy_udc.0";
    // What it presents to the host: --layout probe, composite, hid (the v1
    // probe, with its serial port) or vendor (the vendor bulk device).
    UsbDeviceKind layout = UsbDeviceKind::probe;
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
