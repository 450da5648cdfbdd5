// The local heap of discovery's buffers, on the C heap.
#include <cstdlib>

#include "link/platform.h"

extern "C" HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    // A zero-byte request still yields a distinct block, as on Windows.
    const SIZE_T size = bytes == 0 ? 1 : bytes;
    void* block = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
    SetLastError(block == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS);
    return block;
}

extern "C" HLOCAL LocalFree(HLOCAL block) {
    std::free(block);
    SetLastError(ERROR_SUCCESS);
    return nullptr;
}
