// The gadget's device in configfs: identity, one configuration holding the
// FunctionFS functions in interface order, and its binding to a UDC.
#pragma once

#include <string>
#include <vector>

#include "sim/gadget/gadget_options.h"

// The device's USB strings (the firmware's DAP_Info answers the same).
struct GadgetIdentity {
    std::string manufacturer = "dapload tests";
    std::string product;
    std::string serial;
};
GadgetIdentity gadget_identity(const GadgetOptions& options);

// Creates usb_gadget/NAME with one FunctionFS function per instance name
// (linked into the configuration in that order). Returns the gadget's
// configfs directory, or "" after a message on stderr.
std::string create_configfs_gadget(const GadgetOptions& options, const std::vector<std::string>& instances);

// Binding makes the host see the device plugged in; unbinding is a real
// disconnect.
bool bind_udc(const std::string& gadget_dir, const std::string& udc);
bool unbind_udc(const std::string& gadget_dir);
