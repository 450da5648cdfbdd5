/*
 * Lowers the process's file-size limit for the object's lifetime; the destructor restores only
 * what in_force says was changed.
 */
#include "tests/support/file_size_limit.h"

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return;
    rlimit limited = saved;
    // The hard limit stays, so the soft one can be raised again.
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    in_force = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    if (!in_force) std::signal(SIGXFSZ, saved_handler);
}

FileSizeLimit::~FileSizeLimit() {
    if (!in_force) return;
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
}
