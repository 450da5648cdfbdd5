// Console texts of the C-array converter.
#pragma once

inline constexpr const char* MSG_CONVERT_INPUT_OPEN = "File open error.\n";
inline constexpr const char* MSG_CONVERT_INPUT_SIZE = "Can not measure %s, or it is 2 GiB or more.\n";
inline constexpr const char* MSG_CONVERT_OUTPUT_CREATE = "Can not create %s.\n";
// A failed conversion: what went wrong, then what became of the output.
inline constexpr const char* MSG_CONVERT_READ_SHORT = "Read error: %s gave %lld of %lld bytes; ";
inline constexpr const char* MSG_CONVERT_WRITE = "Write error on %s; ";
inline constexpr const char* MSG_CONVERT_FATE_UNTOUCHED = "%s is left as it was.\n";
inline constexpr const char* MSG_CONVERT_FATE_REMOVED = "%s removed.\n";
inline constexpr const char* MSG_CONVERT_FATE_PARTIAL = "%s holds part of the text.\n";
