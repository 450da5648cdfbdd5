/*
 * Replaces the last component of the program's path with the default image name, keeping the
 * directory prefix.
 */
#include <cstring>

#include "cli/cli.h"
#include "cli/file_name.h"

bool build_default_image_path(const char* program_path, char* buffer, size_t size) {
    std::memset(buffer, 0, size);
    const char* name = file_name_part(program_path);
    const size_t directory_length = std::strlen(program_path) - std::strlen(name);
    // The 1 is the terminator: of 260 bytes the name takes 13, leaving 247 for the directory.
    const size_t needed = directory_length + std::strlen(DEFAULT_IMAGE_NAME) + 1;
    if (needed > size) {
        return false;
    }
    std::memcpy(buffer, program_path, directory_length);
    std::memcpy(buffer + directory_length, DEFAULT_IMAGE_NAME, std::strlen(DEFAULT_IMAGE_NAME) + 1);
    return true;
}
