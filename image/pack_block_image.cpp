// The block image: a 512 KiB window cut into 1024 blocks of 512 bytes, each
// compressed on its own so that any block can be found through the index
// and expanded alone.
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "image/deflate_stream.h"
#include "image/image.h"
#include "image/packer.h"
#include "image/packer_files.h"
#include "image/packer_messages.h"
#include "image/packer_report.h"

namespace {

// Fills the window with 0xFF, then with as much of the input as fits: a
// longer input is cut, a shorter one keeps the padding.
bool read_window(const char* input_path, uint8_t* window) {
    FileOwner input(std::fopen(input_path, "rb"));
    if (!input) {
        console_print(MSG_INPUT_OPEN_FAILED, input_path);
        return false;
    }
    std::memset(window, BLOCK_FILL, BLOCK_IMAGE_SIZE);
    if (std::fread(window, 1, BLOCK_IMAGE_SIZE, input.get()) < BLOCK_IMAGE_SIZE && std::ferror(input.get())) {
        console_print(MSG_INPUT_READ_FAILED, input_path);
        return false;
    }
    return true;
}

// Writes the streams from just past the index, block after block, then the
// index itself at the start, and closes the output. Reports a failure; the
// output is then removed as it is dropped.
bool write_blocks(OutputFile& output, Deflater& deflater, const uint8_t* window, const char* input_path) {
    uint8_t index[BLOCK_INDEX_SIZE];
    uint32_t offset = 0;
    bool written = std::fseek(output.file, static_cast<long>(BLOCK_INDEX_SIZE), SEEK_SET) == 0;
    for (size_t block = 0; written && block < BLOCK_COUNT; ++block) {
        size_t length = 0;
        if (!report_deflate(deflate_whole(deflater, window + block * BLOCK_SIZE, BLOCK_SIZE, length), input_path)) {
            return false;
        }
        store_index_entry({offset, static_cast<uint32_t>(length)}, index + block * BLOCK_INDEX_ENTRY_SIZE);
        offset += static_cast<uint32_t>(length);
        written = write_output(output, deflater.output.get(), length);
    }
    written = written && std::fseek(output.file, 0, SEEK_SET) == 0 && write_output(output, index, sizeof index) &&
              commit_output(output);
    if (!written) console_print(MSG_OUTPUT_WRITE_FAILED, output.path);
    return written;
}

}  // namespace

bool pack_block_image(const char* input_path, const char* output_path) {
    ByteBuffer window(static_cast<uint8_t*>(std::malloc(BLOCK_IMAGE_SIZE)));
    if (!window) {
        console_print(MSG_OUT_OF_MEMORY, input_path);
        return false;
    }
    if (!read_window(input_path, window.get())) return false;

    // Set up before the output exists, so that no allocation can fail halfway.
    Deflater deflater;
    if (!report_deflate(open_deflater(deflater, BLOCK_SIZE), input_path)) return false;

    OutputFile output;
    if (!create_output(output_path, "wb", output, PACK_OUTPUT_BUFFER_SIZE)) {
        console_print(MSG_OUTPUT_CREATE_FAILED, output_path);
        return false;
    }
    return write_blocks(output, deflater, window.get(), input_path);
}
