// Target memory transfer: the vendor command packets and the chunked
// download and read-back over an opened link. The device job that ties
// discovery, link opening and one procedure together is transfer/device_job.h.
#pragma once

#include <cstdint>

#include "link/link.h"

inline constexpr uint32_t LOAD_ADDRESS = 0x1B040000u;
inline constexpr int CHUNK_SIZE = 128;
inline constexpr uint32_t READBACK_SIZE = 0x10000u;

// Command bytes. The three vendor commands lie in the CMSIS-DAP vendor
// range and each travels alone inside the DAP_ExecuteCommands envelope.
inline constexpr UCHAR DAP_ExecuteCommands = 0x7F;
// What a CMSIS-DAP firmware answers in place of a command it does not implement.
inline constexpr UCHAR DAP_Invalid = 0xFF;
inline constexpr UCHAR CMD_READ_BLOCK = 0x94;
inline constexpr UCHAR CMD_WRITE_BLOCK = 0x95;
inline constexpr UCHAR CMD_FINISH = 0x96;

// How one exchange ended.
enum class Exchange {
    done,       // both transfers worked and the whole reply arrived
    failed,     // a transfer failed, or the reply was not the one asked for
    timed_out,  // the probe did not take the request or answer within the pipe's limit
    not_implemented,  // the probe answered DAP_Invalid: its firmware lacks the command
};

// One request, one reply.
Exchange read_block(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, int count,
                    UCHAR* destination);
Exchange write_block(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, int count,
                     const UCHAR* source);
// The finish reply may take FINISH_TIME_LIMIT_MS: the IN pipe is given that
// limit for it and keeps it, since no exchange follows the finish.
Exchange finish_download(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes);

// Whole files in CHUNK_SIZE pieces. Each returns true when the whole file
// went through (and, for the download, the finish command was answered);
// false after printing the one message that says where it stopped (and,
// when the probe answered DAP_Invalid, the line that names the command).
// With verify, the image is read back and compared before the finish; a
// difference or a failed read stops the download there, unfinished.
bool download_file(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, const char* path,
                   bool verify = false);
bool read_back_to_file(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, uint32_t count,
                       const char* path);
