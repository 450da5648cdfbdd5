// Write failures part-way through a pack: with the file size limit lowered
// (and SIGXFSZ ignored) the writes fail with EFBIG, the failure is reported
// and the partial file is removed.
#include <gtest/gtest.h>

#include <string>

#include "image/image.h"
#include "tests/image/sample_images.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(PackerWriteFailure, PartialOutputIsReportedAndRemoved) {
    TempDir dir;
    write_file(dir.file("in.bin"), random_bytes(512 * 1024, 11));
    const std::string input = dir.file("in.bin");
    const std::string output = dir.file("out.bin");
    // Limits inside the first buffer's worth of output (the index of the block
    // image), just past it, and far into the streams. The limit also holds
    // for the captured console, so it stays above the message's length.
    const uint64_t limits[] = {200, 9000, 200000};
    for (uint64_t limit : limits) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(console_with_file_size_limit(limit, [&] { pack_image(input.c_str(), output.c_str(), 1); }),
                  "Cannot write " + output + ".\n");
        EXPECT_FALSE(file_exists(output));
        EXPECT_EQ(console_with_file_size_limit(limit, [&] { pack_block_image(input.c_str(), output.c_str()); }),
                  "Cannot write " + output + ".\n");
        EXPECT_FALSE(file_exists(output));
    }
}

}  // namespace
