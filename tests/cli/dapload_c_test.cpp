// The real dapload binary with the five-word form "c": it packs without
// touching USB, prints nothing and exits with 0 on success, and exits with
// 1 after the message of a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>

#include "tests/image/packed_reader.h"
#include "tests/support/temp_dir.h"

namespace {

struct Outcome {
    int status;  // the exit status, or -1 when the program did not exit
    std::string console;
};

Outcome run_dapload(const TempDir& dir, const std::string& args) {
    const std::string command =
        std::string("\"") + DAPLOAD_EXE + "\" " + args + " > \"" + dir.file("console.txt") + "\"";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text_file(dir.file("console.txt"))};
}

TEST(DaploadC, PacksWithAHexTag) {
    TempDir dir;
    const std::vector<uint8_t> input = random_bytes(3000, 12);
    write_file(dir.file("in.bin"), input);
    const Outcome run = run_dapload(dir, "c \"" + dir.file("in.bin") + "\" \"" + dir.file("out.pak") + "\" 0xC0FFEE");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, "");
    const auto container = read_container(read_file(dir.file("out.pak")));
    ASSERT_TRUE(container.has_value());
    EXPECT_EQ(container->tag, 0xC0FFEEu);
    EXPECT_EQ(inflate_window9(container->unmasked), input);
}

TEST(DaploadC, ReportsABadTagAndExitsWithOne) {
    TempDir dir;
    write_file(dir.file("in.bin"), {1});
    const Outcome run = run_dapload(dir, "c \"" + dir.file("in.bin") + "\" \"" + dir.file("out.pak") + "\" tag");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console.rfind("The tag \"tag\" is not a number", 0), 0u) << run.console;
    EXPECT_FALSE(file_exists(dir.file("out.pak")));
}

}  // namespace
