// Constants of the probe link that the link code and the libusb layer
// under it both need, so that each is written once.
#pragma once

#include "link/platform.h"

// {CDB3B5AD-293B-4663-AA36-1AAE46463776}: the CMSIS-DAP v2 device interface class.
inline constexpr GUID PROBE_INTERFACE_GUID = {0xCDB3B5ADu, 0x293Bu, 0x4663u,
                                              {0xAAu, 0x36u, 0x1Au, 0xAEu, 0x46u, 0x46u, 0x37u, 0x76u}};

// The cbSize of an interface detail record, whatever the path's length:
// the size of the record itself, as SetupAPI demands (6 bytes on 32-bit
// Windows, whose SetupAPI records are packed; 8 on x64, padded to the
// size field's alignment). Any other value fails with 1784.
constexpr DWORD detail_head_size() {
    return static_cast<DWORD>(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
}

// Bit 7 of an endpoint address: set for IN (device to host), clear for OUT.
inline constexpr UCHAR ENDPOINT_DIRECTION_IN = 0x80;
