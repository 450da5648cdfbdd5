// Choosing one probe among those present by the user's word for it
// (DAPLOAD_PROBE): its USB serial number, its device path as printed, or,
// where the path names a port ("1-4.2:1.0" off Windows), that port. The
// serial comes from the device's instance id, so no probe is opened to
// learn it.
#pragma once

#include <string>
#include <vector>

#include "link/platform.h"

struct FoundProbe {
    std::wstring path;
    std::string serial;  // empty: the probe reports none
};

// The serial number in a device instance id: its last part, unless the
// system generated that part (it then holds '&'). Empty when there is none.
std::string serial_of_instance_id(const WCHAR* id);

// The probe's serial number, from the instance ids of the set's device
// (or, for a function of a composite device, of its parent). Empty when
// there is none or the ids cannot be read.
std::string read_probe_serial(HDEVINFO set, SP_DEVINFO_DATA* info);

// The port part of a printed device path: what comes before ':', or empty
// when the path names no port (Windows).
std::string port_of(const std::wstring& path);

// Whether the user's word names this probe.
bool probe_matches(const FoundProbe& probe, const std::string& word);

// Device paths compare as the system compares them: without regard to
// case on Windows, exactly elsewhere. One implementation per platform.
bool same_device_path(const std::wstring& a, const std::wstring& b);
