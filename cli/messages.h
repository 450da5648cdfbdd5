// Console texts of the command line.
#pragma once

// The program's own directory is too deep for the path buffer; no download
// is started rather than loading a truncated (and so different) path.
inline constexpr const char* MSG_DEFAULT_PATH_TOO_LONG =
    "The program's directory is too long to hold %s beside it; give the image path instead.\n";
