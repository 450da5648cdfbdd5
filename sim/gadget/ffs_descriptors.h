// What one FunctionFS function writes to its ep0 before the gadget binds:
// the descriptor block (full- and high-speed sets) and the string block.
// Endpoint files follow the descriptor order: ep1 is the OUT endpoint the
// firmware reads, ep2 the IN endpoint it answers on, ep3 (if any) the trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FunctionKind {
    dap,             // vendor interface "CMSIS-DAP v2 Interface": bulk OUT, bulk IN
    dap_with_trace,  // the same with a third, trace bulk IN endpoint
    hid_v1,          // HID interface "CMSIS-DAP v1": interrupt OUT, interrupt IN
    vendor_other,    // vendor interface "Vendor Bulk Interface": bulk OUT, bulk IN
};

std::vector<uint8_t> ffs_descriptor_block(FunctionKind kind);
// The interface string a function of this kind carries unless told another.
const char* ffs_interface_string(FunctionKind kind);
// The string block: one interface string.
std::vector<uint8_t> ffs_string_block(const std::string& interface_string);
unsigned ffs_endpoint_count(FunctionKind kind);
