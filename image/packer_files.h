// File handling shared by the two pack operations: reading the input and
// writing the output (image/output_file.h), whose stdio buffer is
// PACK_OUTPUT_BUFFER_SIZE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/deflate_stream.h"
#include "image/output_file.h"
#include "image/stdio_file.h"

// The block image is written as 1024 streams of about 512 bytes; a larger
// buffer than stdio's default makes that a few dozen writes, not hundreds.
inline constexpr size_t PACK_OUTPUT_BUFFER_SIZE = 64 * 1024;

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
