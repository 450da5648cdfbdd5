// The C-array converter from file to file, against an independent
// formatter. The formatter alone, at any element index, is fuzzed in
// memory by c_array_text_fuzz.cpp; here the files matter: the input read
// in blocks, the element index carried from block to block, the trailing
// bytes words drop, and the output written beside its name and moved in.
//
// Input: one byte choosing the element size, one byte choosing a length
// (the rest of the input stretched across the converter's first read
// block, or bytes to just past the byte array's capacity), then the image
// bytes. Properties: the converter reports success, prints nothing and
// writes the reference text for every element size and length, except
// for bytes beyond the array's 131072: those it refuses with its message,
// reports failure and leaves the previous output as it was.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/console_capture.h"
#include "fuzz/support/fuzz_bytes.h"
#include "fuzz/support/fuzz_files.h"
#include "image/c_array_text.h"
#include "image/convert_messages.h"
#include "tests/support/reference_c_array.h"
#include "fuzz/support/scratch_dir.h"
#include "image/image.h"

namespace {

int element_size_for(uint8_t choice, FuzzBytes& in) {
    switch (choice % 8) {
        case 0:
        case 1:
        case 2: return 1;
        case 3:
        case 4: return 4;
        case 5: return 0;
        case 6: return (choice & 0x80) ? 2 : -4;
        default: return static_cast<int>(take_u32(in));  // any value at all
    }
}

std::string as_text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    enter_scratch_dir_keeping_arguments(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_scratch_dir();
    FuzzBytes in{data, size};
    const uint8_t size_choice = take_u8(in);
    const int element_size = element_size_for(size_choice, in);
    const uint8_t length_choice = take_u8(in);
    std::vector<uint8_t> image = take_rest(in);
    // One input in sixteen is stretched to 16 to 32 KB, across the end of
    // the converter's first 16 KiB read block; a rare byte image to just
    // past the byte array's capacity (a refusal costs nothing; the largest
    // accepted size would cost more than all other inputs together); the
    // others stay small and fast.
    if (length_choice == 0x31 && element_size == 1) {
        image = stretch(image, static_cast<size_t>(C_ARRAY_BYTE_CAPACITY) + 1 + image.size() % 3);
    } else if (length_choice % 16 == 1) {
        image = stretch(image, 16192u + length_choice * 64u + image.size());
    }
    const bool too_large = element_size == 1 && image.size() > static_cast<size_t>(C_ARRAY_BYTE_CAPACITY);
    // The previous run's output, which a refusal must leave as it was.
    const std::vector<uint8_t> output_before = too_large ? read_all("out.c") : std::vector<uint8_t>{};

    write_all("in.bin", image);
    console_capture_begin();
    const bool converted = bin_to_c("in.bin", "out.c", element_size);
    const std::string console = console_capture_end();
    if (too_large) {
        char refusal[256];
        std::snprintf(refusal, sizeof refusal, MSG_CONVERT_TOO_LARGE_FOR_BYTES, "in.bin",
                      static_cast<long long>(image.size()), static_cast<long long>(C_ARRAY_BYTE_CAPACITY), "out.c");
        if (converted || console != refusal || read_all("out.c") != output_before) {
            std::fprintf(stderr, "bytes beyond the array were not refused: %zu bytes\nconsole: %s\n", image.size(),
                         console.c_str());
            std::abort();
        }
        return 0;
    }
    if (!converted || !console.empty()) {
        std::fprintf(stderr, "converter reported %s and printed: %s\n", converted ? "success" : "failure",
                     console.c_str());
        std::abort();
    }
    if (as_text(read_all("out.c")) != reference_c_array(image.data(), image.size(), element_size)) {
        std::fprintf(stderr, "output differs from the reference: %zu bytes, element size %d\n", image.size(),
                     element_size);
        std::abort();
    }
    return 0;
}
