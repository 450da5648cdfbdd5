// Write failures part-way through a pack: with the file size limit lowered
// (and SIGXFSZ ignored) the writes fail with EFBIG, the failure is reported
// and the partial file is removed.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/resource.h>

#include "image/image.h"
#include "tests/image/sample_images.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs pack with files limited to limit bytes; returns what it printed.
template <typename Pack>
std::string with_file_size_limit(rlim_t limit, Pack pack) {
    rlimit saved{};
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return "getrlimit failed";
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) return "setrlimit failed";
    testing::internal::CaptureStdout();
    pack();
    const std::string console = testing::internal::GetCapturedStdout();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
    return console;
}

TEST(PackerWriteFailure, PartialOutputIsReportedAndRemoved) {
    TempDir dir;
    write_file(dir.file("in.bin"), random_bytes(512 * 1024, 11));
    const std::string input = dir.file("in.bin");
    const std::string output = dir.file("out.bin");
    // Limits inside the first buffer's worth of output (the index of the block
    // image), just past it, and far into the streams. The limit also holds
    // for the captured console, so it stays above the message's length.
    const rlim_t limits[] = {200, 9000, 200000};
    for (rlim_t limit : limits) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(with_file_size_limit(limit, [&] { pack_image(input.c_str(), output.c_str(), 1); }),
                  "Cannot write " + output + ".\n");
        EXPECT_FALSE(file_exists(output));
        EXPECT_EQ(with_file_size_limit(limit, [&] { pack_block_image(input.c_str(), output.c_str()); }),
                  "Cannot write " + output + ".\n");
        EXPECT_FALSE(file_exists(output));
    }
}

}  // namespace
