// The C-array converter from file to file, against an independent
// formatter. The formatter alone, at any element index, is fuzzed in
// memory by c_array_text_fuzz.cpp; here the files matter: the input read
// in blocks, the element index carried from block to block, the trailing
// bytes words drop, and the output written beside its name and moved in.
//
// Input: one byte choosing the element size, one byte choosing a length
// (the rest of the input stretched across several of the converter's read
// blocks), then the image bytes. Properties: the output file equals the
// reference text for every element size and length, and nothing is
// printed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/console_capture.h"
#include "fuzz/support/fuzz_bytes.h"
#include "fuzz/support/fuzz_files.h"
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
    // the converter's first 16 KiB read block; the others stay small and
    // fast.
    if (length_choice % 16 == 1) image = stretch(image, 16192u + length_choice * 64u + image.size());

    write_all("in.bin", image);
    console_capture_begin();
    bin_to_c("in.bin", "out.c", element_size);
    const std::string console = console_capture_end();
    if (!console.empty()) {
        std::fprintf(stderr, "converter printed: %s\n", console.c_str());
        std::abort();
    }
    if (as_text(read_all("out.c")) != reference_c_array(image.data(), image.size(), element_size)) {
        std::fprintf(stderr, "output differs from the reference: %zu bytes, element size %d\n", image.size(),
                     element_size);
        std::abort();
    }
    return 0;
}
