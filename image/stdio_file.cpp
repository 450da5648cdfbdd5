#include "image/stdio_file.h"

namespace {

// Where long is 32 bits (Windows) no position can exceed the limit; the
// test lives in its own function so that it compiles warning-free there.
bool beyond_int32(int64_t value) {
    return value > INT32_MAX;
}

}  // namespace

FileSize measure_file(std::FILE* file, int32_t* size) {
    if (std::fseek(file, 0, SEEK_END) != 0) return FileSize::unmeasurable;
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return FileSize::unmeasurable;
    if (beyond_int32(end)) return FileSize::too_large;
    *size = static_cast<int32_t>(end);
    return FileSize::measured;
}
