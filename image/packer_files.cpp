#include "image/packer_files.h"

#include <cstdlib>

ReadStatus read_whole_input(std::FILE* input, InputBytes& bytes) {
    int32_t measured = 0;
    if (measure_file(input, &measured) != FileSize::measured) return READ_NO_SIZE;
    const auto size = static_cast<size_t>(measured);

    // One byte at least: malloc(0) may give null, and zlib wants a pointer.
    bytes.data.reset(static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)));
    if (!bytes.data) return READ_NO_MEMORY;
    if (std::fread(bytes.data.get(), 1, size, input) != size) return READ_FAILED;
    bytes.size = size;
    return READ_OK;
}
