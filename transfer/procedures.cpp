// Whole files moved in CHUNK_SIZE pieces, one vendor command each. Each
// procedure owns its file and one chunk buffer, never the whole image, and
// stops at the first failure with one message naming the target address.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "transfer/messages.h"
#include "transfer/transfer.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileOwner = std::unique_ptr<std::FILE, FileCloser>;

enum class ImageSize { measured, unmeasurable, too_large };

// Where long is 32 bits (Windows) no position can exceed the limit; the
// test lives in its own function so that it compiles warning-free there.
bool beyond_int32(int64_t value) {
    return value > INT32_MAX;
}

// Measures the image by seeking to its end, reading the position and
// rewinding. The size is a signed 32-bit count, so 2 GiB or more is refused.
ImageSize measure_image(std::FILE* file, int32_t* size) {
    if (std::fseek(file, 0, SEEK_END) != 0) return ImageSize::unmeasurable;
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return ImageSize::unmeasurable;
    if (beyond_int32(end)) return ImageSize::too_large;
    *size = static_cast<int32_t>(end);
    return ImageSize::measured;
}

int next_chunk(int64_t remaining) {
    return remaining < CHUNK_SIZE ? static_cast<int>(remaining) : CHUNK_SIZE;
}

}  // namespace

void download_file(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, const char* path) {
    FileOwner file(std::fopen(path, "rb"));
    if (!file) {
        std::printf("%s", MSG_FILE_OPEN_ERROR);
        return;
    }
    int32_t remaining = 0;
    switch (measure_image(file.get(), &remaining)) {
        case ImageSize::measured:
            break;
        case ImageSize::unmeasurable:
            std::printf("%s", MSG_FILE_SIZE_ERROR);
            return;
        case ImageSize::too_large:
            std::printf("%s", MSG_FILE_TOO_LARGE);
            return;
    }

    UCHAR chunk_bytes[CHUNK_SIZE];
    int counter = 0;
    while (remaining != 0) {
        const int chunk = next_chunk(remaining);
        // An image that yields less than measured is never padded out.
        if (std::fread(chunk_bytes, 1, static_cast<size_t>(chunk), file.get()) != static_cast<size_t>(chunk)) {
            std::printf(MSG_FILE_READ_ERROR, address);
            return;
        }
        // A failed chunk ends the download without the finish command,
        // which could start a partial image.
        if (!write_block(iface, pipes, address, chunk, chunk_bytes)) {
            std::printf(MSG_WRITE_FAILED, address);
            return;
        }
        std::printf(MSG_PROGRESS, counter, static_cast<int>(remaining));
        ++counter;
        remaining -= chunk;
        address += static_cast<uint32_t>(chunk);
    }
    if (!finish_download(iface, pipes)) {
        std::printf("%s", MSG_FINISH_FAILED);
    }
}

void read_back_to_file(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, uint32_t count,
                       const char* path) {
    FileOwner file(std::fopen(path, "wb"));
    if (!file) {
        std::printf("%s", MSG_FILE_OPEN_ERROR);
        return;
    }

    UCHAR chunk_bytes[CHUNK_SIZE];
    while (count != 0) {
        const int chunk = next_chunk(count);
        // The file keeps what was read before the failure, nothing more.
        if (!read_block(iface, pipes, address, chunk, chunk_bytes)) {
            std::printf(MSG_READ_FAILED, address);
            return;
        }
        if (std::fwrite(chunk_bytes, 1, static_cast<size_t>(chunk), file.get()) != static_cast<size_t>(chunk)) {
            std::printf("%s", MSG_FILE_WRITE_ERROR);
            return;
        }
        count -= static_cast<uint32_t>(chunk);
        address += static_cast<uint32_t>(chunk);
    }
    if (std::fclose(file.release()) != 0) {
        std::printf("%s", MSG_FILE_WRITE_ERROR);
    }
}
