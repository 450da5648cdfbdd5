// Whole files moved in CHUNK_SIZE pieces, one vendor command each. Each
// procedure owns its file and one chunk buffer, never the whole image, and
// stops at the first failure with one message naming the target address,
// followed by the missing command when the probe's firmware lacks it.
#include <cstdint>
#include <cstdio>

#include "console/console.h"
#include "image/stdio_file.h"
#include "transfer/messages.h"
#include "transfer/transfer.h"

namespace {

int next_chunk(int64_t remaining) {
    return remaining < CHUNK_SIZE ? static_cast<int>(remaining) : CHUNK_SIZE;
}

unsigned seconds(ULONG milliseconds) {
    return static_cast<unsigned>(milliseconds / 1000);
}

// After the stop's own line: the command the probe's firmware lacks.
void name_missing_command(Exchange result, UCHAR command) {
    if (result == Exchange::not_implemented) console_print(MSG_NOT_IMPLEMENTED, static_cast<unsigned>(command));
}

// A chunk's exchange that did not complete prints its message, naming the
// chunk's address: the time limit when the probe did not answer in time.
bool chunk_done(Exchange result, uint32_t address, UCHAR command, const char* timed_out, const char* failed) {
    if (result == Exchange::done) return true;
    if (result == Exchange::timed_out) {
        console_print(timed_out, address, seconds(EXCHANGE_TIME_LIMIT_MS));
        return false;
    }
    console_print(failed, address);
    name_missing_command(result, command);
    return false;
}

// Reads the image back from target memory, from `address` on, and compares
// it with the file read again from its start: one chunk of each at a time,
// so that memory stays flat whatever the image's size. A file that now
// yields other bytes, or fewer, does not match what target memory holds.
bool verify_image(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, std::FILE* file,
                  int32_t size) {
    // Back to the start, and what the C library still holds of the file
    // dropped (fflush on an input stream does that on every C library the
    // tool is built with), so that the bytes compared are the file's now.
    const bool rewound = std::fseek(file, 0, SEEK_SET) == 0 && std::fflush(file) == 0;
    UCHAR expected[CHUNK_SIZE];
    UCHAR held[CHUNK_SIZE];
    int32_t remaining = size;
    while (remaining != 0) {
        const int chunk = next_chunk(remaining);
        const size_t taken = rewound ? std::fread(expected, 1, static_cast<size_t>(chunk), file) : 0;
        if (!chunk_done(read_block(iface, pipes, address, chunk, held), address, CMD_READ_BLOCK, MSG_READ_TIMED_OUT,
                        MSG_READ_FAILED)) {
            return false;
        }
        for (size_t i = 0; i < static_cast<size_t>(chunk); ++i) {
            if (i >= taken || held[i] != expected[i]) {
                console_print(MSG_VERIFY_FAILED, address + static_cast<uint32_t>(i));
                return false;
            }
        }
        remaining -= chunk;
        address += static_cast<uint32_t>(chunk);
    }
    console_print(MSG_VERIFIED, static_cast<int>(size));
    return true;
}

}  // namespace

bool download_file(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, const char* path,
                   bool verify) {
    FileOwner file(std::fopen(path, "rb"));
    if (!file) {
        console_print("%s", MSG_FILE_OPEN_ERROR);
        return false;
    }
    // The size is a signed 32-bit count, so 2 GiB or more is refused.
    int32_t remaining = 0;
    switch (measure_file(file.get(), &remaining)) {
        case FileSize::measured:
            break;
        case FileSize::unmeasurable:
            console_print("%s", MSG_FILE_SIZE_ERROR);
            return false;
        case FileSize::too_large:
            console_print("%s", MSG_FILE_TOO_LARGE);
            return false;
    }

    const uint32_t start = address;
    const int32_t size = remaining;
    UCHAR chunk_bytes[CHUNK_SIZE];
    int counter = 0;
    while (remaining != 0) {
        const int chunk = next_chunk(remaining);
        // An image that yields less than measured is never padded out.
        if (std::fread(chunk_bytes, 1, static_cast<size_t>(chunk), file.get()) != static_cast<size_t>(chunk)) {
            console_print(MSG_FILE_READ_ERROR, address);
            return false;
        }
        // A failed chunk ends the download without the finish command,
        // which could start a partial image.
        if (!chunk_done(write_block(iface, pipes, address, chunk, chunk_bytes), address, CMD_WRITE_BLOCK,
                        MSG_WRITE_TIMED_OUT, MSG_WRITE_FAILED)) {
            return false;
        }
        console_print(MSG_PROGRESS, counter, static_cast<int>(remaining));
        ++counter;
        remaining -= chunk;
        address += static_cast<uint32_t>(chunk);
    }
    // A target that does not hold the image must not be started.
    if (verify && !verify_image(iface, pipes, start, file.get(), size)) {
        return false;
    }
    const Exchange finished = finish_download(iface, pipes);
    if (finished == Exchange::timed_out) {
        console_print(MSG_FINISH_TIMED_OUT, seconds(FINISH_TIME_LIMIT_MS));
        return false;
    }
    if (finished != Exchange::done) {
        console_print("%s", MSG_FINISH_FAILED);
        name_missing_command(finished, CMD_FINISH);
        return false;
    }
    return true;
}

bool read_back_to_file(WINUSB_INTERFACE_HANDLE iface, const PipePair& pipes, uint32_t address, uint32_t count,
                       const char* path) {
    FileOwner file(std::fopen(path, "wb"));
    if (!file) {
        console_print("%s", MSG_FILE_OPEN_ERROR);
        return false;
    }

    UCHAR chunk_bytes[CHUNK_SIZE];
    while (count != 0) {
        const int chunk = next_chunk(count);
        // The file keeps what was read before the failure, nothing more.
        if (!chunk_done(read_block(iface, pipes, address, chunk, chunk_bytes), address, CMD_READ_BLOCK,
                        MSG_READ_TIMED_OUT, MSG_READ_FAILED)) {
            return false;
        }
        if (std::fwrite(chunk_bytes, 1, static_cast<size_t>(chunk), file.get()) != static_cast<size_t>(chunk)) {
            console_print("%s", MSG_FILE_WRITE_ERROR);
            return false;
        }
        count -= static_cast<uint32_t>(chunk);
        address += static_cast<uint32_t>(chunk);
    }
    if (std::fclose(file.release()) != 0) {
        console_print("%s", MSG_FILE_WRITE_ERROR);
        return false;
    }
    return true;
}
