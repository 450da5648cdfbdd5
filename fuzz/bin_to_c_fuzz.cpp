// The C-array converter against an independent formatter.
//
// Input: one byte choosing the element size, one byte choosing a length
// (the rest of the input stretched across several of the converter's read
// blocks), eight bytes of element index for the formatter alone, then the
// image bytes. Properties: the output file equals the reference text for
// every element size and length, nothing is printed, and the formatter
// starting at any element index writes exactly the reference's text and
// stays within the capacity it announces.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/console_capture.h"
#include "fuzz/support/fuzz_bytes.h"
#include "fuzz/support/fuzz_files.h"
#include "tests/support/reference_c_array.h"
#include "fuzz/support/scratch_dir.h"
#include "image/c_array_text.h"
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

void check_formatter(const std::vector<uint8_t>& image, int element_size, uint64_t first_index) {
    const size_t step = element_size == 4 ? 4 : 1;
    const size_t count = image.size() / step;
    std::vector<char> out(c_array_text_capacity(count, element_size));
    const size_t length = format_c_array_elements(image.data(), count, element_size, first_index, out.data());
    if (length > out.size()) std::abort();
    const std::string expected = reference_c_array_elements(image.data(), count, element_size, first_index);
    if (std::string(out.data(), length) != expected) {
        std::fprintf(stderr, "formatter differs from the reference at first index %llu\n",
                     static_cast<unsigned long long>(first_index));
        std::abort();
    }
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
    const uint64_t first_index = static_cast<uint64_t>(take_u32(in)) | static_cast<uint64_t>(take_u32(in)) << 32;
    std::vector<uint8_t> image = take_rest(in);
    // One input in sixteen is stretched across the converter's read blocks
    // (60 to 76 KB); the others stay small and fast.
    if (length_choice % 16 == 1) image = stretch(image, 60000u + length_choice * 64u + image.size());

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

    if (element_size == 1 || element_size == 4) {
        check_formatter(image.size() > 4096 ? std::vector<uint8_t>(image.begin(), image.begin() + 4096) : image,
                        element_size, first_index);
    }
    return 0;
}
