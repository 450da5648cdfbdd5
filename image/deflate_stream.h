// The one owner of the packer's zlib compression. Every stream is made with
// deflateInit2 (level 9, Z_DEFLATED, window bits 9, memory level 8,
// Z_DEFAULT_STRATEGY) and finished with a single deflate(Z_FINISH).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

struct z_stream_s;

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
using ByteBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// Ends the stream (deflateEnd) and frees its record.
struct DeflateEnd {
    void operator()(z_stream_s* stream) const;
};

// A compressor and its output buffer, sized once for the largest input it
// will be given. The buffer is sized with deflateBound for these settings,
// not compressBound: compressBound holds only for the default 32 KiB
// window, and with a 512-byte window incompressible input of 762 bytes or
// more needs more (512 KiB of random bytes about 940 bytes more). A buffer
// smaller than the stream leaves deflate stopped at its end with the stream
// cut off. For a 512-byte block the bound is 589 bytes, for 512 KiB 592906.
struct Deflater {
    std::unique_ptr<z_stream_s, DeflateEnd> stream;
    ByteBuffer output;
    size_t capacity = 0;
};

enum DeflateStatus {
    DEFLATE_OK,
    DEFLATE_NO_MEMORY,  // zlib's state or the output buffer could not be allocated
    DEFLATE_FAILED,     // zlib refused, or the stream did not end: nothing usable
};

// Sets up deflater for inputs of up to largest_input bytes.
DeflateStatus open_deflater(Deflater& deflater, size_t largest_input);

// Compresses size bytes (at most the largest_input given to open_deflater)
// into one complete zlib stream in deflater.output and stores its length.
// Only a stream that reached its end counts; the deflater is ready for the
// next input afterwards whatever the result.
DeflateStatus deflate_whole(Deflater& deflater, const uint8_t* input, size_t size, size_t& length);
