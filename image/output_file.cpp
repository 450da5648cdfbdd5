#include "image/output_file.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* SCRATCH_SUFFIX = ".dapload-part";
// As many links as Linux follows in one path before it gives up (ELOOP).
constexpr int MAX_LINK_HOPS = 40;

// The file a path leads to once its symbolic links are followed, also when
// that file does not exist yet: opening the link for writing would create
// it there, and the link must stay. A loop ends where the hops run out.
fs::path follow_links(fs::path path) {
    std::error_code error;
    for (int hops = 0; hops < MAX_LINK_HOPS && fs::is_symlink(fs::symlink_status(path, error)); ++hops) {
        const fs::path named = fs::read_symlink(path, error);
        if (error) break;
        path = named.is_absolute() ? named : path.parent_path() / named;
    }
    return path;
}

bool open_into(OutputFile& output, const std::string& name, const char* mode, size_t buffer_size) {
    output.file = std::fopen(name.c_str(), mode);
    if (output.file == nullptr) return false;
    if (buffer_size != 0) {
        output.buffer.reset(new (std::nothrow) char[buffer_size]);
        // Without it stdio's default buffer serves.
        if (output.buffer) std::setvbuf(output.file, output.buffer.get(), _IOFBF, buffer_size);
    }
    return true;
}

}  // namespace

OutputFile::~OutputFile() {
    if (file != nullptr) abandon_output(*this);
}

bool create_output(const char* path, const char* mode, OutputFile& output, size_t buffer_size) {
    output.path = path;
    std::error_code error;
    // Through a symbolic link, the file it leads to is what gets replaced.
    const fs::path target = follow_links(path);
    output.target = target.string();

    const fs::file_status status = fs::status(target, error);
    const bool exists = fs::exists(status);
    if (!exists || fs::is_regular_file(status)) {
        const std::string scratch = output.target + SCRATCH_SUFFIX;
        if (open_into(output, scratch, mode, buffer_size)) {
            output.scratch = scratch;
            // The replacement keeps the permissions the old file had.
            if (exists) fs::permissions(scratch, status.permissions(), error);
            return true;
        }
    }
    if (!open_into(output, output.target, mode, buffer_size)) return false;
    output.in_place_regular = fs::is_regular_file(fs::status(target, error));
    return true;
}

bool write_output(OutputFile& output, const void* bytes, size_t size) {
    return std::fwrite(bytes, 1, size, output.file) == size;
}

bool commit_output(OutputFile& output) {
    std::FILE* file = output.file;
    output.file = nullptr;
    const bool closed = std::fclose(file) == 0;
    if (!closed) {
        // Closed already: only the leftovers need undoing.
        abandon_output(output);
        return false;
    }
    if (output.scratch.empty()) return true;
    std::error_code error;
    fs::rename(output.scratch, output.target, error);
    if (error) {
        abandon_output(output);
        return false;
    }
    return true;
}

void abandon_output(OutputFile& output) {
    if (output.file != nullptr) {
        std::fclose(output.file);
        output.file = nullptr;
    }
    std::error_code error;
    if (!output.scratch.empty()) {
        fs::remove(output.scratch, error);
        output.fate = OutputFate::untouched;
    } else if (output.in_place_regular) {
        fs::remove(output.target, error);
        output.fate = OutputFate::removed;
    } else {
        output.fate = OutputFate::partial;
    }
}
