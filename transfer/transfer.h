// Target memory transfer: the vendor command packets, the chunked
// download and read-back, and the device job that ties discovery, link
// opening and one procedure together.
#pragma once

#include <cstdint>

#include "link/link.h"

inline constexpr uint32_t LOAD_ADDRESS = 0x1B040000u;
inline constexpr int CHUNK_SIZE = 128;
inline constexpr uint32_t READBACK_SIZE = 0x10000u;

// Command bytes. The three vendor commands lie in the CMSIS-DAP vendor
// range and each travels alone inside the DAP_ExecuteCommands envelope.
inline constexpr UCHAR DAP_ExecuteCommands = 0x7F;
inline constexpr UCHAR CMD_READ_BLOCK = 0x94;
inline constexpr UCHAR CMD_WRITE_BLOCK = 0x95;
inline constexpr UCHAR CMD_FINISH = 0x96;

enum JobMode : int {
    MODE_DOWNLOAD = 0,
    MODE_READ_BACK = 1,
};

// One request, one reply. Each returns true only when both transfers
// worked and the whole reply arrived.
bool read_block(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, int count,
                UCHAR* destination);
bool write_block(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, int count,
                 const UCHAR* source);
bool finish_download(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes);

// Whole files in CHUNK_SIZE pieces.
void download_file(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, const char* path);
void read_back_to_file(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, uint32_t count,
                       const char* path);

// One complete use of the probe, from discovery to release and pause.
void run_device_job(int mode, const char* path);

// The CMSIS-DAP v2 device interface class.
inline constexpr GUID PROBE_INTERFACE_GUID = {0xCDB3B5ADu, 0x293Bu, 0x4663u,
                                              {0xAAu, 0x36u, 0x1Au, 0xAEu, 0x46u, 0x46u, 0x37u, 0x76u}};
