#include "fuzz/support/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace {

std::string make_scratch_dir() {
    std::error_code error;
    const char* chosen = std::getenv("DAPLOAD_FUZZ_SCRATCH");
    const char* base = chosen != nullptr                                  ? chosen
                       : std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm"
                                                                          : "/tmp";
    std::string pattern = std::string(base) + "/dapload-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
        std::perror("scratch directory");
        std::abort();
    }
    return pattern;
}

void remove_scratch_dir();

// Held for the whole process (never destroyed), so that the exit handler
// that removes the directory can still read it.
const std::string& scratch_path() {
    static const std::string* const path = [] {
        auto* made = new std::string(make_scratch_dir());
        std::atexit(remove_scratch_dir);
        return made;
    }();
    return *path;
}

void remove_scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_path(), ignored);
}

}  // namespace

const std::string& enter_scratch_dir() {
    return scratch_path();
}

void clear_scratch_dir() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_path(), ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(entry.path(), ignored);
    }
}
