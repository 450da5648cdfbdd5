// Console texts of the C-array converter.
#pragma once

inline constexpr const char* MSG_CONVERT_INPUT_OPEN = "File open error.\n";
inline constexpr const char* MSG_CONVERT_INPUT_SIZE = "Can not measure %s, or it is 2 GiB or more.\n";
inline constexpr const char* MSG_CONVERT_OUTPUT_CREATE = "Can not create %s.\n";
// The byte form's array holds 131072 bytes: input size, capacity, output.
inline constexpr const char* MSG_CONVERT_TOO_LARGE_FOR_BYTES =
    "%s is %lld bytes, more than the %lld bytes of data[128*1024]; %s is left as it was.\n";
// A failed conversion: what went wrong, then what became of the output.
inline constexpr const char* MSG_CONVERT_READ_SHORT = "Read error: %s gave %lld of %lld bytes; ";
inline constexpr const char* MSG_CONVERT_WRITE = "Write error on %s; ";
inline constexpr const char* MSG_CONVERT_FATE_UNTOUCHED = "%s is left as it was.\n";
inline constexpr const char* MSG_CONVERT_FATE_REMOVED = "%s removed.\n";
inline constexpr const char* MSG_CONVERT_FATE_PARTIAL = "%s holds part of the text.\n";
