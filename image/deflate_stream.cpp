#include "image/deflate_stream.h"

#include <climits>

#define ZLIB_CONST
#include <zlib.h>

namespace {

constexpr int LEVEL = 9;
constexpr int WINDOW_BITS = 9;  // 512-byte window, zlib format
constexpr int MEMORY_LEVEL = 8;

}  // namespace

void DeflateEnd::operator()(z_stream_s* stream) const {
    deflateEnd(stream);
    std::free(stream);
}

DeflateStatus open_deflater(Deflater& deflater, size_t largest_input) {
    // zlib counts bytes in uInt; a larger input cannot be handed over at once.
    if (largest_input > UINT_MAX) return DEFLATE_FAILED;

    auto* stream = static_cast<z_stream*>(std::calloc(1, sizeof(z_stream)));  // zalloc, zfree, opaque: Z_NULL
    if (stream == nullptr) return DEFLATE_NO_MEMORY;
    const int init = deflateInit2(stream, LEVEL, Z_DEFLATED, WINDOW_BITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY);
    if (init != Z_OK) {
        std::free(stream);
        return init == Z_MEM_ERROR ? DEFLATE_NO_MEMORY : DEFLATE_FAILED;
    }
    deflater.stream.reset(stream);

    // The bound depends on the settings, so it is asked of the set-up stream.
    const uLong bound = deflateBound(stream, static_cast<uLong>(largest_input));
    if (bound < largest_input || bound > UINT_MAX) return DEFLATE_FAILED;
    deflater.output.reset(static_cast<uint8_t*>(std::malloc(bound)));
    if (!deflater.output) return DEFLATE_NO_MEMORY;
    deflater.capacity = bound;
    return DEFLATE_OK;
}

DeflateStatus deflate_whole(Deflater& deflater, const uint8_t* input, size_t size, size_t& length) {
    z_stream* stream = deflater.stream.get();
    if (stream == nullptr || !deflater.output) return DEFLATE_FAILED;
    if (size > UINT_MAX || deflateBound(stream, static_cast<uLong>(size)) > deflater.capacity) return DEFLATE_FAILED;

    stream->next_in = input;
    stream->avail_in = static_cast<uInt>(size);
    stream->next_out = deflater.output.get();
    stream->avail_out = static_cast<uInt>(deflater.capacity);
    const int result = deflate(stream, Z_FINISH);
    const size_t produced = deflater.capacity - stream->avail_out;
    deflateReset(stream);

    // Z_OK or Z_BUF_ERROR here would mean a cut-off stream: never hand it on.
    if (result != Z_STREAM_END) return DEFLATE_FAILED;
    length = produced;
    return DEFLATE_OK;
}
