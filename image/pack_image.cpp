// The masked single-stream container: the whole input compressed into one
// stream, its first four bytes masked, behind a 16-byte header.
#include <cstdio>

#include <zlib.h>

#include "console/console.h"
#include "image/deflate_stream.h"
#include "image/image.h"
#include "image/packer.h"
#include "image/packer_files.h"
#include "image/packer_messages.h"
#include "image/packer_report.h"

namespace {

// The cast to uInt loses nothing for either caller: the input is under 2 GiB, and the stream fits
// a buffer whose capacity open_deflater keeps within UINT_MAX.
uint32_t crc_of(const uint8_t* bytes, size_t size) {
    return static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(size)));  // started from 0
}

}  // namespace

bool pack_image(const char* input_path, const char* output_path, uint32_t tag) {
    InputBytes input;
    {
        // The inner scope closes the input once it is in memory, before the output is created, so
        // both paths may name the same file.
        FileOwner file(std::fopen(input_path, "rb"));
        if (!file) {
            console_print("%s", MSG_FOPEN_ERROR);
            return false;
        }
        if (!report_read(read_whole_input(file.get(), input), input_path)) return false;
    }

    Deflater deflater;
    size_t length = 0;
    if (!report_deflate(open_deflater(deflater, input.size), input_path)) return false;
    if (!report_deflate(deflate_whole(deflater, input.data.get(), input.size, length), input_path)) return false;

    uint8_t* stream = deflater.output.get();
    // Masks in place, and before crc_of runs on the stream, because stream_crc covers the bytes as
    // stored. The leading 0x18 0xD3 become 0x5C 0x92.
    for (size_t i = 0; i < HEADER_MASK_SIZE && i < length; ++i) stream[i] ^= HEADER_MASK[i];

    PackedImageHeader header{};
    header.tag = tag;
    header.length = static_cast<uint32_t>(length);
    header.stream_crc = crc_of(stream, length);
    header.input_crc = crc_of(input.data.get(), input.size);
    uint8_t header_bytes[PACKED_HEADER_SIZE];
    store_packed_header(header, header_bytes);

    OutputFile output;
    if (!create_output(output_path, "wb", output, PACK_OUTPUT_BUFFER_SIZE)) {
        console_print(MSG_OUTPUT_CREATE_FAILED, output_path);
        return false;
    }
    // Commit comes last, since closing can still fail on buffered bytes. If a write fails first,
    // commit is skipped and the destructor of output abandons the file.
    if (!write_output(output, header_bytes, sizeof header_bytes) || !write_output(output, stream, length) ||
        !commit_output(output)) {
        console_print(MSG_OUTPUT_WRITE_FAILED, output_path);
        return false;
    }
    return true;
}
