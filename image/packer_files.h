// File handling shared by the two pack operations: reading the input and
// writing an output that never survives a failed pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "image/deflate_stream.h"

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The whole of an input file in one heap block.
struct InputBytes {
    ByteBuffer data;
    size_t size = 0;
};

enum ReadStatus {
    READ_OK,
    READ_NO_SIZE,    // not measurable, or 2 GiB or more
    READ_NO_MEMORY,
    READ_FAILED,     // fewer bytes than measured
};

// Reads all of the open input: measures it as the converter does, allocates
// that much and reads it.
ReadStatus read_whole_input(std::FILE* input, InputBytes& bytes);

// An output being written. Until commit_output succeeds, dropping it closes
// the file and removes it, so a failed pack leaves no partial file behind.
// Only a regular file is removed: an output such as a device is left alone.
struct OutputFile {
    std::FILE* file = nullptr;
    const char* path = nullptr;
    bool removable = false;
    ByteBuffer buffer;  // stdio's buffer for file; freed only after the file is closed

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();
};

// Creates (or truncates) path for binary writing; false if it cannot.
bool create_output(const char* path, OutputFile& output);

// Writes size bytes; false if not all of them were taken.
bool write_output(OutputFile& output, const void* bytes, size_t size);

// Closes the output, keeping it; false (and the file removed) when the
// final flush fails.
bool commit_output(OutputFile& output);
