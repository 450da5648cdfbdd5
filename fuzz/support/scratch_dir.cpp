/*
 * Makes one temporary directory per process, changes into it and deletes it at normal exit. The
 * work happens lazily in scratch_path, which the three public functions all reach, so whichever
 * runs first also moves the working directory. Relative arguments must therefore be rewritten
 * before any other call here. Failing to create or enter the directory aborts the process.
 */
#include "fuzz/support/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string make_scratch_dir() {
    std::error_code error;
    const char* chosen = std::getenv("DAPLOAD_FUZZ_SCRATCH");
    const char* base = chosen != nullptr                                  ? chosen
                       : std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm"
                                                                          : "/tmp";
    std::string pattern = std::string(base) + "/dapload-fuzz-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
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

void enter_scratch_dir_keeping_arguments(int* argc, char*** argv) {
    // The rewritten arguments live as long as the process, as libFuzzer expects.
    static std::vector<std::string> kept;
    static std::vector<char*> pointers;
    // Must be read before enter_scratch_dir changes it.
    const std::filesystem::path here = std::filesystem::current_path();
    const char* const PATH_FLAGS[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-seed_inputs="};
    kept.reserve(static_cast<size_t>(*argc));
    for (int i = 0; i < *argc; ++i) {
        std::string argument = (*argv)[i];
        // Started in /work, the argument corpus becomes /work/corpus; the program name at index 0
        // stays as given.
        if (i > 0 && !argument.empty() && argument[0] != '-' && argument[0] != '/') {
            argument = (here / argument).string();
        }
        for (const char* flag : PATH_FLAGS) {
            const std::string prefix = flag;
            // A match at position 0 means the argument starts with the flag: -dict=a.txt becomes
            // -dict=/work/a.txt, while an empty value is left alone.
            if (argument.rfind(prefix, 0) == 0 && argument.size() > prefix.size() && argument[prefix.size()] != '/') {
                argument = prefix + (here / argument.substr(prefix.size())).string();
            }
        }
        kept.push_back(argument);
    }
    // Pointers are taken only once kept is complete, since growth could move the strings and leave
    // them dangling.
    for (std::string& argument : kept) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    *argv = pointers.data();
    enter_scratch_dir();
}

void clear_scratch_dir() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_path(), ignored)) {
        // A directory stripped of its owner permissions could not be listed or emptied, so they
        // are added back first.
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(entry.path(), ignored);
    }
}
