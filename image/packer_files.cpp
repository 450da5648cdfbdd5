#include "image/packer_files.h"

#include <sys/stat.h>

#include "image/file_size.h"

namespace {

constexpr size_t OUTPUT_BUFFER_SIZE = 64 * 1024;

}  // namespace

ReadStatus read_whole_input(std::FILE* input, InputBytes& bytes) {
    const int64_t measured = measure_file_size(input);
    if (measured < 0) return READ_NO_SIZE;
    const auto size = static_cast<size_t>(measured);

    // One byte at least: malloc(0) may give null, and zlib wants a pointer.
    bytes.data.reset(static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)));
    if (!bytes.data) return READ_NO_MEMORY;
    if (std::fread(bytes.data.get(), 1, size, input) != size) return READ_FAILED;
    bytes.size = size;
    return READ_OK;
}

OutputFile::~OutputFile() {
    if (file == nullptr) return;
    std::fclose(file);
    if (removable) std::remove(path);
}

bool create_output(const char* path, OutputFile& output) {
    output.file = std::fopen(path, "wb");
    if (output.file == nullptr) return false;
    output.path = path;
    // The block image is written as 1024 streams of about 512 bytes; a larger
    // buffer than stdio's default makes that a few dozen writes, not hundreds.
    // Without it the default buffer serves.
    output.buffer.reset(static_cast<uint8_t*>(std::malloc(OUTPUT_BUFFER_SIZE)));
    if (output.buffer) {
        std::setvbuf(output.file, reinterpret_cast<char*>(output.buffer.get()), _IOFBF, OUTPUT_BUFFER_SIZE);
    }
    struct stat status {};
    output.removable = fstat(fileno(output.file), &status) == 0 && S_ISREG(status.st_mode);
    return true;
}

bool write_output(OutputFile& output, const void* bytes, size_t size) {
    return std::fwrite(bytes, 1, size, output.file) == size;
}

bool commit_output(OutputFile& output) {
    std::FILE* file = output.file;
    output.file = nullptr;
    if (std::fclose(file) == 0) return true;
    if (output.removable) std::remove(output.path);
    return false;
}
