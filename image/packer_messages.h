// Console texts of the packer. Each failure is reported once, by the
// function that meets it; a successful pack prints nothing.
#pragma once

// pack_image's input cannot be opened (the format's long-standing text).
inline constexpr const char* MSG_FOPEN_ERROR = "fopen error.\n";

// The other failures name the file concerned.
inline constexpr const char* MSG_INPUT_OPEN_FAILED = "Cannot open %s for reading.\n";
inline constexpr const char* MSG_INPUT_READ_FAILED = "Cannot read %s.\n";
inline constexpr const char* MSG_INPUT_NO_SIZE = "Cannot pack %s: it is not a file of less than 2 GiB.\n";
inline constexpr const char* MSG_OUT_OF_MEMORY = "Not enough memory to pack %s.\n";
inline constexpr const char* MSG_COMPRESS_FAILED = "Compressing %s failed.\n";
inline constexpr const char* MSG_OUTPUT_CREATE_FAILED = "Cannot create %s.\n";
inline constexpr const char* MSG_OUTPUT_WRITE_FAILED = "Cannot write %s.\n";
