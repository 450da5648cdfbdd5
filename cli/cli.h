// The command line: reads the words and starts at most one action.
#pragma once

#include <cstddef>

inline constexpr const char* DEFAULT_IMAGE_NAME = "defaultl.bin";
inline constexpr size_t DEFAULT_PATH_SIZE = 260;  // the platform's MAX_PATH

// Dispatches on the word count and runs at most one action. Returns false
// when the action printed a failure, true when it did its work or when the
// words start no action at all.
bool dispatch(int argc, char** argv);

// Builds "defaultl.bin" beside the program named by program_path into
// buffer (DEFAULT_PATH_SIZE bytes, zero-filled first). Returns false,
// leaving the buffer empty, when the directory part leaves no room.
bool build_default_image_path(const char* program_path, char* buffer, size_t size);
