// Kernel services over the fake probes: device paths open into device
// handles, and the local heap is tracked block by block so that tests can
// check everything was released.
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "sim/fake_platform/fake_state.h"

namespace {

// Opens, closes, allocations and frees are all checked against maps in the shared state, so a
// handle or block that the maps do not hold is refused with ERROR_INVALID_HANDLE. CreateFileW
// turns a probe's path into a new handle that CloseHandle later removes, and LocalAlloc and
// LocalFree do the same for heap blocks. Whatever remains in the maps is what the tests count as
// still held.
constexpr unsigned char NOT_ZEROED_FILL = 0xA5;

// Windows device paths compare without regard to case.
bool same_path(const std::wstring& a, const WCHAR* b) {
    // The terminator test comes first, so b is not read past its end when it is the shorter one.
    // After the loop b must end as well: a path that merely starts with a does not match.
    size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == L'\0' || std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    return b[i] == L'\0';
}

}  // namespace

extern "C" HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                              DWORD attributes, HANDLE) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::CreateFileW, injection);
    if (path != nullptr) call.path = path;
    call.flags = access;
    call.share = share;
    call.disposition = disposition;
    call.attributes = attributes;
    // An injected error of 0 does not stop here; the open goes on as usual, because there is no
    // handle to report success with.
    if (injection.strikes && injection.error != 0) {
        fake_fail(call, injection.error);
        return INVALID_HANDLE_VALUE;
    }
    if (path == nullptr) {
        fake_fail(call, ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    FakeState& state = fake_state();
    for (size_t i = 0; i < state.probes.size(); ++i) {
        const FakeProbe& probe = state.probes[i];
        // An unplugged probe is passed over, so its path ends in ERROR_FILE_NOT_FOUND, as an
        // unknown path does, and its open_error is not consulted.
        if (!same_path(probe.config.path, path) || probe.model.unplugged) continue;
        if (probe.config.open_error != 0) {
            fake_fail(call, probe.config.open_error);
            return INVALID_HANDLE_VALUE;
        }
        const uintptr_t device = fake_new_handle();
        state.devices[device] = i;
        call.result = device;
        fake_succeed(call);
        return fake_handle(device);
    }
    fake_fail(call, ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

extern "C" BOOL CloseHandle(HANDLE handle) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::CloseHandle, injection);
    call.handle = fake_id(handle);
    // An injected outcome returns before the erase, so the device still counts as open even when
    // the call reports success.
    if (injection.strikes) return fake_injected(call, injection);

    // Erase returns 0 for a handle that was never opened and for one closed twice.
    if (fake_state().devices.erase(fake_id(handle)) == 0) return fake_fail(call, ERROR_INVALID_HANDLE);
    return fake_succeed(call);
}

extern "C" HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::LocalAlloc, injection);
    call.flags = flags;
    call.length = static_cast<uint32_t>(bytes);
    if (injection.strikes && injection.error != 0) {
        fake_fail(call, injection.error);
        return nullptr;
    }

    // A request for 0 bytes takes 1 from malloc, so that a null result can only mean failure; the
    // size kept in the map stays 0.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) {
        fake_fail(call, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Without LMEM_ZEROINIT the block holds leftovers, never zeros by luck.
    std::memset(block, (flags & LMEM_ZEROINIT) ? 0 : NOT_ZEROED_FILL, bytes);
    fake_state().blocks[block] = bytes;
    call.result = fake_id(block);
    fake_succeed(call);
    return block;
}

extern "C" HLOCAL LocalFree(HLOCAL block) {
    FakeInjection injection;
    FakeCall& call = fake_begin(FakeFn::LocalFree, injection);
    call.handle = fake_id(block);
    if (injection.strikes && injection.error != 0) {
        fake_fail(call, injection.error);
        // Handing the block back is how LocalFree signals failure; null means success. The block
        // stays in the map and is still counted as held.
        return block;
    }
    if (block == nullptr) {
        fake_succeed(call);
        return nullptr;
    }

    auto& blocks = fake_state().blocks;
    const auto found = blocks.find(block);
    // A pointer the map does not know, such as one already freed, never reaches std::free.
    if (found == blocks.end()) {
        fake_fail(call, ERROR_INVALID_HANDLE);
        return block;
    }
    std::free(found->first);
    blocks.erase(found);
    fake_succeed(call);
    return nullptr;
}
