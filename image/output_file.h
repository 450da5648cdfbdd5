// An output file that a failure can never leave half-written, nor cost the
// file that was there before: the bytes go to a scratch file beside the
// target, which replaces the target only once it is complete.
//
// Where no scratch file can be made (a directory we may not create in), or
// the target is not a regular file (a device, a pipe), the target itself is
// written; a regular file written that way is removed on failure.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// What a failed output left behind.
enum class OutputFate {
    untouched,  // the target is as it was before (or still absent)
    removed,    // the target was written in place and is gone
    partial,    // a device or pipe got part of the bytes; nothing to remove
};

struct OutputFile {
    std::FILE* file = nullptr;
    const char* path = nullptr;  // the name the user gave, for messages
    std::string target;          // the file replaced on commit (a symbolic link resolved)
    std::string scratch;         // where the bytes go; empty when written in place
    bool in_place_regular = false;
    OutputFate fate = OutputFate::untouched;
    std::unique_ptr<char[]> buffer;  // stdio's buffer for file; freed only after the file is closed

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();
};

// Opens the output for writing ("w" text or "wb" binary) with a stdio
// buffer of buffer_size bytes (0: stdio's own). False if it cannot.
bool create_output(const char* path, const char* mode, OutputFile& output, size_t buffer_size = 0);

// Writes size bytes; false if not all of them were taken.
bool write_output(OutputFile& output, const void* bytes, size_t size);

// Closes the output and puts it in place. False when the last bytes could
// not be written or the file not moved: the output is then abandoned.
bool commit_output(OutputFile& output);

// Gives the output up: closes it and undoes what it can; output.fate says
// what is left. Dropping an uncommitted output does the same.
void abandon_output(OutputFile& output);
