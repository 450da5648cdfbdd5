// Console texts of the C-array converter.
#pragma once

inline constexpr const char* MSG_CONVERT_INPUT_OPEN = "File open error.\n";
inline constexpr const char* MSG_CONVERT_INPUT_SIZE = "Can not measure %s, or it is 2 GiB or more.\n";
inline constexpr const char* MSG_CONVERT_OUTPUT_CREATE = "Can not create %s.\n";
inline constexpr const char* MSG_CONVERT_READ_SHORT = "Read error: %s gave %lld of %lld bytes; %s removed.\n";
inline constexpr const char* MSG_CONVERT_WRITE = "Write error on %s; %s removed.\n";
