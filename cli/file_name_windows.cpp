#include "cli/file_name.h"

#include <windows.h>
#include <shlwapi.h>

// The shell's own rules, separators and multi-byte characters included.
const char* file_name_part(const char* path) {
    return PathFindFileNameA(path);
}
