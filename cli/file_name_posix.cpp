#include "cli/file_name.h"

// '/' is the only separator. A trailing '/' does not start a name, so
// "dir/" names "dir/" as a whole, as the Windows shell does.
const char* file_name_part(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' && p[1] != '\0') name = p + 1;
    }
    return name;
}
