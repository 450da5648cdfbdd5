// Image files: turning a binary into C array source, and packing images
// into zlib streams with a 512-byte window. Nothing here touches USB.
#pragma once

#include <cstdint>

#include "image/packer.h"

// Each returns true when the output is complete, false after printing
// why it is not.

// Writes the bytes of input_path into output_path as a C array initialiser:
// element_size 4 gives 32-bit words, 1 gives bytes placed at the load
// address (at most 131072 of them, what the declared array holds); any
// other value writes only the closing text.
bool bin_to_c(const char* input_path, const char* output_path, int element_size);

// The masked single-stream container: a 16-byte header (tag, stream
// length, input CRC-32, stream CRC-32) followed by the masked stream.
bool pack_image(const char* input_path, const char* output_path, uint32_t tag);

// The block image: an index of 1024 (offset, length) entries, then 1024
// independent streams of 512-byte blocks from a 512 KiB window.
bool pack_block_image(const char* input_path, const char* output_path);
