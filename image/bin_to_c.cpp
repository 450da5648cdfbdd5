// Turns a raw image into C array source, streaming: the input is read in
// blocks, formatted through lookup tables into one buffer, and written in
// few large writes. Memory stays the same whatever the input size.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "console/console.h"
#include "image/c_array_text.h"
#include "image/convert_messages.h"
#include "image/image.h"
#include "image/output_file.h"
#include "image/stdio_file.h"

namespace {

bool write_text(std::FILE* out, const char* text, size_t length) {
    return std::fwrite(text, 1, length, out) == length;
}

enum class ConvertResult { ok, read_short, write_failed };

// Converts count elements; *consumed gets the input bytes actually read.
ConvertResult write_elements(std::FILE* in, std::FILE* out, uint64_t count, int element_size,
                             uint64_t* consumed) {
    const size_t step = element_size == 4 ? 4 : 1;
    const size_t elements_per_block = C_ARRAY_INPUT_BLOCK_SIZE / step;
    auto input = std::make_unique<uint8_t[]>(C_ARRAY_INPUT_BLOCK_SIZE);
    auto text = std::make_unique<char[]>(c_array_text_capacity(elements_per_block, element_size));

    uint64_t index = 0;
    while (index < count) {
        const size_t elements = static_cast<size_t>(count - index < elements_per_block ? count - index
                                                                                        : elements_per_block);
        const size_t wanted = elements * step;
        const size_t got = std::fread(input.get(), 1, wanted, in);
        *consumed += got;
        if (got != wanted) {
            return ConvertResult::read_short;
        }
        const size_t length = format_c_array_elements(input.get(), elements, element_size, index, text.get());
        if (!write_text(out, text.get(), length)) {
            return ConvertResult::write_failed;
        }
        index += elements;
    }
    return ConvertResult::ok;
}

}  // namespace

bool bin_to_c(const char* input_path, const char* output_path, int element_size) {
    // The input is opened and measured before the output is touched, so a
    // mistyped input never truncates an existing output file.
    FileOwner in(std::fopen(input_path, "rb"));
    if (!in) {
        console_print("%s", MSG_CONVERT_INPUT_OPEN);
        return false;
    }
    int32_t size = 0;
    if (measure_file(in.get(), &size) != FileSize::measured) {
        console_print(MSG_CONVERT_INPUT_SIZE, input_path);
        return false;
    }
    const bool words = element_size == 4;
    const bool bytes = element_size == 1;
    if (bytes && size > C_ARRAY_BYTE_CAPACITY) {
        console_print(MSG_CONVERT_TOO_LARGE_FOR_BYTES, input_path, static_cast<long long>(size),
                    static_cast<long long>(C_ARRAY_BYTE_CAPACITY), output_path);
        return false;
    }

    // Text mode: line feeds become CR LF where the platform asks for it.
    OutputFile out;
    if (!create_output(output_path, "w", out)) {
        console_print(MSG_CONVERT_OUTPUT_CREATE, output_path);
        return false;
    }

    ConvertResult result = ConvertResult::ok;
    uint64_t consumed = 0;
    uint64_t expected = 0;
    if (words || bytes) {
        const char* opening = words ? C_ARRAY_WORD_OPENING : C_ARRAY_BYTE_OPENING;
        // 1 to 3 trailing bytes do not make a word and are not converted.
        const uint64_t count = words ? static_cast<uint64_t>(size) / 4 : static_cast<uint64_t>(size);
        expected = words ? count * 4 : count;
        result = write_text(out.file, opening, std::strlen(opening))
                     ? write_elements(in.get(), out.file, count, element_size, &consumed)
                     : ConvertResult::write_failed;
    }
    if (result == ConvertResult::ok && !write_text(out.file, C_ARRAY_CLOSING, std::strlen(C_ARRAY_CLOSING))) {
        result = ConvertResult::write_failed;
    }
    if (result == ConvertResult::ok) {
        // Closing flushes the last buffered text: a full disk shows up here too.
        if (commit_output(out)) return true;
        result = ConvertResult::write_failed;
    } else {
        abandon_output(out);
    }

    // Never leave a half-written file that looks like a finished one.
    const char* fate = out.fate == OutputFate::untouched ? MSG_CONVERT_FATE_UNTOUCHED
                       : out.fate == OutputFate::removed ? MSG_CONVERT_FATE_REMOVED
                                                         : MSG_CONVERT_FATE_PARTIAL;
    if (result == ConvertResult::read_short) {
        console_print(MSG_CONVERT_READ_SHORT, input_path, static_cast<long long>(consumed),
                    static_cast<long long>(expected));
    } else {
        console_print(MSG_CONVERT_WRITE, output_path);
    }
    console_print(fate, output_path);
    return false;
}
