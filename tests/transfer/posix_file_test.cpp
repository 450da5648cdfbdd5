// Files only a POSIX system offers: a pipe, whose size cannot be measured,
// and /dev/full, which takes no data.
#include <unistd.h>

#include "tests/transfer/transfer_fixture.h"

namespace {

TEST_F(TransferTest, ImageWhoseSizeCannotBeMeasuredIsRefusedBeforeAnyCommand) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "abc", 3), 3);
    close(ends[1]);
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);

    const std::string console = console_of([&] { download_file(iface, pipes, LOAD_ADDRESS, path.c_str()); });

    close(ends[0]);
    EXPECT_EQ(console, "File size error.\n");
    EXPECT_TRUE(fake_calls().empty());
}

TEST_F(TransferTest, ReadBackIntoAFullDeviceSaysSo) {
    const std::string console =
        console_of([&] { read_back_to_file(iface, pipes, LOAD_ADDRESS, READBACK_SIZE, "/dev/full"); });
    EXPECT_EQ(console, "File write error.\n");
}

}  // namespace
