// Owner of a block from the local heap (LocalAlloc), released with LocalFree.
#pragma once

#include <memory>

#include "link/platform.h"

struct LocalFreeDeleter {
    void operator()(void* block) const { LocalFree(block); }
};
using LocalBlock = std::unique_ptr<void, LocalFreeDeleter>;
