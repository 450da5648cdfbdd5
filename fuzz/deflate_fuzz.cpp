// The deflate helper in memory: one deflater, several inputs in turn,
// each checked by inflating it with a 512-byte window.
//
// Input: one byte of choices (bits 0-1: the largest input the deflater is
// opened for: the largest piece, more, less, or a size whose bound does
// not fit 32 bits; bits 2-5 equal to 1: the data stretched to 0.6 to 16 KiB,
// incompressible when its first byte is odd; bits 6-7: one to four
// pieces), two bytes of size adjustment, two bytes per cut between pieces,
// then the data, cut into the pieces compressed one after the other.
//
// Properties: a deflater that cannot hold the bound of its largest input
// refuses to open, and a deflater that did not open refuses every input;
// an input longer than the deflater was opened for is refused and leaves
// it usable; every other input, compressible or not, gives one complete
// stream within the announced capacity that starts 0x18 0xD3 (window bits
// 9, level 9), inflates with window bits 9 to exactly the input, and is
// byte for byte the stream a fresh deflater makes (nothing carries over
// from the inputs before).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz/support/fuzz_bytes.h"
#include "image/deflate_stream.h"
#include "tests/image/packed_reader.h"

namespace {

[[noreturn]] void fail(const char* what, size_t size, size_t largest) {
    std::fprintf(stderr, "deflate: %s (input of %zu bytes, deflater opened for %zu)\n", what, size, largest);
    std::abort();
}

// Sizes from here on have a bound beyond 32 bits (about 1.14 times the
// size), so opening must fail before any buffer is allocated.
constexpr size_t UNBOUNDABLE = 0xF0000000u;

struct Piece {
    const uint8_t* data;
    size_t size;
};

std::vector<uint8_t> fresh_stream(const Piece& piece) {
    Deflater fresh;
    size_t length = 0;
    if (open_deflater(fresh, piece.size) != DEFLATE_OK ||
        deflate_whole(fresh, piece.data, piece.size, length) != DEFLATE_OK) {
        fail("a fresh deflater refused the input", piece.size, piece.size);
    }
    return std::vector<uint8_t>(fresh.output.get(), fresh.output.get() + length);
}

void check_stream(const Deflater& deflater, size_t length, const Piece& piece, size_t largest) {
    if (length > deflater.capacity) fail("stream longer than the capacity", piece.size, largest);
    const uint8_t* stream = deflater.output.get();
    if (length < 2 || stream[0] != 0x18 || stream[1] != 0xD3) fail("stream does not start 18 D3", piece.size, largest);
    const std::optional<std::vector<uint8_t>> expanded = inflate_window9(stream, length);
    if (!expanded || !std::equal(expanded->begin(), expanded->end(), piece.data, piece.data + piece.size)) {
        fail("stream does not inflate to the input", piece.size, largest);
    }
    const std::vector<uint8_t> fresh = fresh_stream(piece);
    if (!std::equal(fresh.begin(), fresh.end(), stream, stream + length)) {
        fail("stream differs from a fresh deflater's", piece.size, largest);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    const uint8_t choices = take_u8(in);
    const size_t adjust = take_u8(in) | size_t{take_u8(in)} << 8;
    const size_t piece_count = 1 + (choices >> 6);
    std::vector<size_t> cuts;
    for (size_t i = 1; i < piece_count; ++i) cuts.push_back(take_u8(in) | size_t{take_u8(in)} << 8);
    std::vector<uint8_t> bytes = take_rest(in);
    const unsigned stretch_choice = (choices >> 2) & 0xF;
    if (stretch_choice == 1) bytes = stretch(bytes, 600 + (adjust % 32) * 509);

    std::vector<Piece> pieces;
    size_t used = 0;
    for (const size_t cut : cuts) {
        const size_t piece_size = cut % (bytes.size() - used + 1);
        pieces.push_back({bytes.data() + used, piece_size});
        used += piece_size;
    }
    pieces.push_back({bytes.data() + used, bytes.size() - used});
    size_t longest = 0;
    for (const Piece& piece : pieces) longest = std::max(longest, piece.size);

    size_t largest = longest;
    switch (choices & 3) {
        case 0: break;
        case 1: largest = longest + adjust; break;
        case 2: largest = longest - std::min(longest, 1 + adjust % 64); break;
        default: largest = (adjust & 1) != 0 ? SIZE_MAX - adjust : UNBOUNDABLE + adjust * 4096; break;
    }

    Deflater deflater;
    const DeflateStatus opened = open_deflater(deflater, largest);
    if ((largest >= UNBOUNDABLE) != (opened == DEFLATE_FAILED) || opened == DEFLATE_NO_MEMORY) {
        fail("open refused a size it can bound, or accepted one it cannot", 0, largest);
    }
    if (opened == DEFLATE_OK && deflater.capacity < largest) fail("capacity below the largest input", 0, largest);
    for (const Piece& piece : pieces) {
        size_t length = 0;
        const DeflateStatus status = deflate_whole(deflater, piece.data, piece.size, length);
        const bool fits = opened == DEFLATE_OK && piece.size <= largest;
        if (!fits) {
            if (status != DEFLATE_FAILED) fail("an input the deflater was not opened for was not refused", piece.size, largest);
            continue;
        }
        if (status != DEFLATE_OK) fail("an input within the largest was refused", piece.size, largest);
        check_stream(deflater, length, piece, largest);
    }
    return 0;
}
