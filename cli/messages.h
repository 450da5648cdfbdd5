// Console texts of the command line.
#pragma once

// The program's own directory is too deep for the path buffer; no download
// is started rather than loading a truncated (and so different) path.
inline constexpr const char* MSG_DEFAULT_PATH_TOO_LONG =
    "The program's directory is too long to hold %s beside it; give the image path instead.\n";

// "c" was given a tag that is not one whole unsigned 32-bit number; packing
// it as 0 (or as the digits before a typing error) would hide the mistake.
inline constexpr const char* MSG_TAG_NOT_A_NUMBER =
    "The tag \"%s\" is not a number (give it in decimal, in hex as 0x..., or in octal with a leading 0).\n";
inline constexpr const char* MSG_TAG_OUT_OF_RANGE =
    "The tag \"%s\" does not fit in 32 bits; it must lie between 0 and 0xFFFFFFFF.\n";
