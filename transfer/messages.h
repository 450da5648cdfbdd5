// Console texts of the download and read-back procedures. Every address is
// the target address of the chunk concerned.
#pragma once

inline constexpr const char* MSG_FILE_OPEN_ERROR = "File open error.\n";
inline constexpr const char* MSG_PROGRESS = "%d,%d bytes left.\n";  // chunk number, bytes left before it

// The image cannot be sent whole; nothing has been sent.
inline constexpr const char* MSG_FILE_SIZE_ERROR = "File size error.\n";
inline constexpr const char* MSG_FILE_TOO_LARGE = "File too large: 2 GiB or more.\n";

// A download or read-back stopped at this chunk.
inline constexpr const char* MSG_FILE_READ_ERROR = "File read error at 0x%08x.\n";
inline constexpr const char* MSG_WRITE_FAILED = "Write failed at 0x%08x.\n";
inline constexpr const char* MSG_FINISH_FAILED = "Finish failed.\n";
inline constexpr const char* MSG_READ_FAILED = "Read failed at 0x%08x.\n";
inline constexpr const char* MSG_FILE_WRITE_ERROR = "File write error.\n";
// The same stops when the probe did not answer within the limit, in seconds.
inline constexpr const char* MSG_WRITE_TIMED_OUT = "Write failed at 0x%08x: the probe did not answer within %u s.\n";
inline constexpr const char* MSG_FINISH_TIMED_OUT = "Finish failed: the probe did not answer within %u s.\n";
inline constexpr const char* MSG_READ_TIMED_OUT = "Read failed at 0x%08x: the probe did not answer within %u s.\n";
// On a line of its own after the stop's line: the probe answered DAP_Invalid
// to this command byte, so its firmware is the wrong one.
inline constexpr const char* MSG_NOT_IMPLEMENTED =
    "The probe answered that it does not implement command 0x%02x (DAP_Invalid): its firmware must provide the "
    "vendor download commands.\n";

// The read-back before the finish (DAPLOAD_VERIFY): target memory holds
// the whole image, or the address of the first byte that differs.
inline constexpr const char* MSG_VERIFIED = "Verified %d bytes.\n";
inline constexpr const char* MSG_VERIFY_FAILED = "Verify failed at 0x%08x.\n";

// The device job.
inline constexpr const char* MSG_NO_PROBE = "Can not find cmsis dap device.\n";
inline constexpr const char* MSG_VERIFY_VALUE =
    "DAPLOAD_VERIFY=%s is not a value it takes: 1, yes, true or on to verify the download; 0, no, false, off or"
    " empty not to.\n";
