// Kernel services in process: device paths open into the engine's device
// handles, and the local heap is tracked block by block so that tests can
// check everything was released.
#include <cstdlib>
#include <cstring>

#include "sim/fake_platform/fake_state.h"

namespace {

// A nonzero fill makes a caller that wrongly counts on zeroed memory see it: four unset bytes read
// as 0xA5A5A5A5.
constexpr unsigned char NOT_ZEROED_FILL = 0xA5;

}  // namespace

extern "C" HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                              DWORD attributes, HANDLE) {
    FakeCall& call = fake_begin(__func__);
    if (path != nullptr) call.path = path;
    call.flags = access;
    call.share = share;
    call.disposition = disposition;
    call.attributes = attributes;
    uintptr_t device = 0;
    // Only an injected error skips the engine. An injected success reads as 0 here, so the path is
    // still opened and the caller gets a handle that works.
    const uint32_t error = fake_injected_error() != 0 ? fake_injected_error()
                           : path == nullptr           ? ERROR_INVALID_PARAMETER
                                                       : engine_open(fake_engine(), path, &device);
    // CreateFileW fails with INVALID_HANDLE_VALUE, not null. The device goes into the record only
    // on success.
    if (!fake_end(call, error)) return INVALID_HANDLE_VALUE;
    call.result = device;
    return reinterpret_cast<HANDLE>(device);
}

extern "C" BOOL CloseHandle(HANDLE handle) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(handle);
    const Win32Calls& calls = fake_engine().calls;
    // Any injected outcome, a success included, replaces engine_close, so the engine's handle then
    // stays open.
    return fake_end(call, calls.injected ? calls.injected_error : engine_close(fake_engine(), fake_id(handle)));
}

extern "C" HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    FakeCall& call = fake_begin(__func__);
    call.flags = flags;
    call.length = static_cast<uint32_t>(bytes);
    if (fake_injected_error() != 0) {
        fake_end(call, fake_injected_error());
        return nullptr;
    }

    // malloc(0) may return null, which would read as out of memory. A request for 0 bytes
    // therefore takes 1, while the map still records 0.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) {
        fake_end(call, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Without LMEM_ZEROINIT the block holds leftovers, never zeros by luck.
    std::memset(block, (flags & LMEM_ZEROINIT) ? 0 : NOT_ZEROED_FILL, bytes);
    fake_state().blocks[block] = bytes;
    call.result = fake_id(block);
    fake_end(call, ERROR_SUCCESS);
    return block;
}

extern "C" HLOCAL LocalFree(HLOCAL block) {
    FakeCall& call = fake_begin(__func__);
    call.handle = fake_id(block);
    // LocalFree reports failure by returning the block itself. After an injected error the block
    // stays allocated and tracked, so the caller still owns it.
    if (fake_injected_error() != 0) {
        fake_end(call, fake_injected_error());
        return block;
    }
    if (block == nullptr) {
        fake_end(call, ERROR_SUCCESS);
        return nullptr;
    }

    auto& blocks = fake_state().blocks;
    const auto found = blocks.find(block);
    // A pointer that is not in the map never reaches free(): freeing a block twice in a row ends
    // with ERROR_INVALID_HANDLE instead of corrupting the heap.
    if (found == blocks.end()) {
        fake_end(call, ERROR_INVALID_HANDLE);
        return block;
    }
    std::free(found->first);
    blocks.erase(found);
    fake_end(call, ERROR_SUCCESS);
    return nullptr;
}
