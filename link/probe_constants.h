// Constants of the probe link that the link code and the libusb layer
// under it both need, so that each is written once.
#pragma once

#include <cstddef>

#include "link/platform.h"

// {CDB3B5AD-293B-4663-AA36-1AAE46463776}: the CMSIS-DAP v2 device interface class.
inline constexpr GUID PROBE_INTERFACE_GUID = {0xCDB3B5ADu, 0x293Bu, 0x4663u,
                                              {0xAAu, 0x36u, 0x1Au, 0xAEu, 0x46u, 0x46u, 0x37u, 0x76u}};

// The cbSize of an interface detail record: its fixed head, the size
// field and the one character it declares, whatever the path's length.
constexpr DWORD detail_head_size() {
    return static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + sizeof(WCHAR));
}

// Bit 7 of an endpoint address: set for IN (device to host), clear for OUT.
inline constexpr UCHAR ENDPOINT_DIRECTION_IN = 0x80;
