/*
 * Takes a file's size from its end position; 0x7FFFFFFF bytes still pass, one more gives -1.
 */
#include "image/file_size.h"

int64_t measure_file_size(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const long end = std::ftell(file);
    std::rewind(file);
    if (end < 0 || static_cast<int64_t>(end) > MAX_MEASURED_FILE_SIZE) {
        return -1;
    }
    return static_cast<int64_t>(end);
}
