// A private working directory for a fuzz run, under $DAPLOAD_FUZZ_SCRATCH,
// else on a memory file system when there is one. The process moves into it, so that every file a target
// names is relative to it; it is removed when the process exits.
#pragma once

#include <string>

// Creates the directory on first call and changes into it; returns its path.
const std::string& enter_scratch_dir();

// For LLVMFuzzerInitialize: turns the relative paths among libFuzzer's
// arguments (corpus directories, -artifact_prefix= and the like) into
// absolute ones, then enters the scratch directory, so that a target run
// by hand from anywhere still finds its corpus.
void enter_scratch_dir_keeping_arguments(int* argc, char*** argv);

// Removes everything inside the scratch directory (not the directory).
void clear_scratch_dir();
