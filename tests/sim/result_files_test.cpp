// The result files every harness leaves, and the one rule for whose they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/result_files.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

ProbeModel probe_with_log(size_t commands) {
    ProbeModel probe = probe_make(256);
    for (size_t i = 0; i < commands; ++i) probe.log.push_back({ProbeCommandKind::finish, 0, 0});
    return probe;
}

// The probe the run used is the one that logged most; a tie goes to the
// first, so that a run that used none gives the first probe's empty files.
TEST(ResultFiles, UsedProbeIsTheOneThatLoggedMost) {
    const struct {
        const char* name;
        std::vector<size_t> logged;  // commands each probe logged, in bus order
        int used;                    // -1: none
    } cases[] = {
        {"no_probes", {}, -1},
        {"one_silent_probe", {0}, 0},
        {"none_talked", {0, 0}, 0},
        {"the_second_talked", {0, 3}, 1},
        {"a_download_outweighs_a_stray_command", {25, 1}, 0},
        {"a_download_after_a_stray_command", {1, 0, 25}, 2},
        {"equals_go_to_the_first", {0, 4, 4}, 1},
    };
    for (const auto& c : cases) {
        std::vector<ProbeModel> probes;
        for (size_t logged : c.logged) probes.push_back(probe_with_log(logged));
        std::vector<const ProbeModel*> models;
        for (const ProbeModel& probe : probes) models.push_back(&probe);
        EXPECT_EQ(used_probe(models), c.used < 0 ? nullptr : models[static_cast<size_t>(c.used)]) << c.name;
    }
}

TEST(ResultFiles, LogHasOneLinePerVendorCommand) {
    const TempDir dir;
    ProbeModel probe = probe_make(256);
    probe.log = {{ProbeCommandKind::write, 0x1B040000, 128},
                 {ProbeCommandKind::other, 0, 0},  // no vendor command
                 {ProbeCommandKind::read, 0x1B040080, 4},
                 {ProbeCommandKind::invalid, 0, 0, 0x96},
                 {ProbeCommandKind::finish, 0, 0}};
    std::string error;
    ASSERT_TRUE(write_command_log(dir.file("log"), &probe, &error)) << error;
    EXPECT_EQ(read_text_file(dir.file("log")), "write 0x1b040000 128\nread 0x1b040080 4\ninvalid 0x96\nfinish\n");
}

TEST(ResultFiles, MemoryEndsAtTheHighestByteWritten) {
    const TempDir dir;
    ProbeModel probe = probe_make(256);
    const Bytes request = {0x95, 0x02, 0x00, 0x04, 0x1B, 0x03, 0xAA, 0xBB, 0xCC};  // 3 bytes at +2
    probe_receive(probe, request.data(), request.size());
    std::string error;
    ASSERT_TRUE(write_memory(dir.file("memory"), &probe, &error)) << error;
    EXPECT_EQ(read_file(dir.file("memory")), (Bytes{0x00, 0x00, 0xAA, 0xBB, 0xCC}));
}

// No probe still leaves both files, empty, where the run asked for them;
// no path asks for none; a file that cannot be written is said by name.
TEST(ResultFiles, EmptyFilesNoFilesAndFailures) {
    const TempDir dir;
    std::string error;
    ASSERT_TRUE(write_command_log(dir.file("log"), nullptr, &error)) << error;
    ASSERT_TRUE(write_memory(dir.file("memory"), nullptr, &error)) << error;
    for (const char* name : {"log", "memory"}) {
        EXPECT_TRUE(file_exists(dir.file(name))) << name;
        EXPECT_TRUE(read_file(dir.file(name)).empty()) << name;
    }

    const ProbeModel probe = probe_with_log(2);
    EXPECT_TRUE(write_command_log("", &probe, &error));
    EXPECT_TRUE(write_memory("", &probe, &error));
    EXPECT_TRUE(error.empty());

    const std::string unwritable = dir.file("no-such-folder/file");
    EXPECT_FALSE(write_command_log(unwritable, &probe, &error));
    EXPECT_EQ(error, "cannot write " + unwritable);
    error.clear();
    EXPECT_FALSE(write_memory(unwritable, &probe, &error));
    EXPECT_EQ(error, "cannot write " + unwritable);
}

}  // namespace
