// The gadget's device in configfs: identity, one configuration holding the
// FunctionFS function that serves its interfaces, and its binding to a UDC.
#pragma once

#include <string>

#include "sim/gadget/gadget_options.h"
#include "sim/usb_descriptors.h"

// The device the gadget plays at this speed: the layout's kind of device
// as every emulation describes it, but for what the gadget does otherwise.
UsbDeviceSpec gadget_device(const GadgetOptions& options, UsbSpeed speed);

// The interface whose pipes the firmware serves: the probe's v2 interface,
// or on a device that is no probe its first, so that a request sent there
// shows in the command log.
size_t served_interface(const UsbDeviceSpec& device);

// Creates usb_gadget/NAME with the device's IDs and strings and the
// FunctionFS function NAME linked into its configuration. Returns the
// gadget's configfs directory, or "" after a message on stderr.
std::string create_configfs_gadget(const GadgetOptions& options, const UsbDeviceSpec& device);

// Binding makes the host see the device plugged in; unbinding is a real
// disconnect.
bool bind_udc(const std::string& gadget_dir, const std::string& udc);
bool unbind_udc(const std::string& gadget_dir);
