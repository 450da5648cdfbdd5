// The bad-input table, run against the real programs: dapload downloading
// under dapsim, "b2c" and "c" on their own, and the read-back entry under
// dapsim. Each row names what the user gave; each command must print its
// message, exit with status 0, leave no existing file destroyed and no
// partial file looking complete, and send nothing it cannot stand behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/reference_c_array.h"
#include "tests/hardening/tool_run.h"
#include "tests/image/packed_reader.h"
#include "tests/support/transcript.h"

namespace {

namespace fs = std::filesystem;

const char* const SHRINKING_ATTRIBUTE = "/sys/kernel/mm/transparent_hugepage/enabled";
const std::string PRECIOUS = "an earlier output the user still wants\n";

// "@IN@" and "@OUT@" stand for the paths of the row.
std::string fill(std::string text, const std::string& in, const std::string& out) {
    for (const auto& [token, value] : {std::pair{std::string("@IN@"), in}, std::pair{std::string("@OUT@"), out}}) {
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
            text.replace(at, token.size(), value);
        }
    }
    return text;
}

// A message ending in '*' is matched as a prefix.
void expect_message(const std::string& console, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*') {
        EXPECT_EQ(console.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1)) << console;
    } else {
        EXPECT_EQ(console, expected);
    }
}

// Size and modification time: enough to see that a file was left alone,
// even one the test cannot read or one of several GiB.
struct FileMark {
    bool exists = false;
    off_t size = 0;
    struct timespec modified {};
};

FileMark mark(const std::string& path) {
    FileMark m;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return m;
    m.exists = true;
    m.size = status.st_size;
    m.modified = status.st_mtim;
    return m;
}

void expect_unchanged(const FileMark& before, const std::string& path) {
    const FileMark after = mark(path);
    EXPECT_EQ(after.exists, before.exists) << path;
    EXPECT_EQ(after.size, before.size) << path;
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec) << path;
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec) << path;
}

bool make_sparse(const std::string& path, uint64_t size) {
    write_file(path, {});
    std::error_code error;
    fs::resize_file(path, size, error);
    return !error;
}

// ---------------------------------------------------------------- images

struct ImageCase {
    const char* name;
    // Creates the input in dir and returns its path; empty skips the row.
    std::function<std::string(const TempDir&)> make;
    RunLimits limits;
    std::vector<std::string> download;  // any one of these after the link lines; {} means it works
    std::string b2c;                    // "" means it works
    std::string pack;                   // "" means it works
    const char* out_name = "out.c";
    const char* packed_name = "out.pk";
};
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

const std::vector<uint8_t> IMAGE = random_bytes(300, 21);

const ImageCase image_cases[] = {
    {"missing", [](const TempDir& d) { return d.file("missing.bin"); }, {},
     {"File open error.\n"}, "File open error.\n", "fopen error.\n"},
    {"unreadable",
     [](const TempDir& d) {
         write_file(d.file("locked.bin"), IMAGE);
         fs::permissions(d.file("locked.bin"), fs::perms::none);
         return d.file("locked.bin");
     },
     {true, false}, {"File open error.\n"}, "File open error.\n", "fopen error.\n"},
    // Opening a directory for reading works here; measuring it does not
    // (how it fails depends on the file system).
    {"directory",
     [](const TempDir& d) {
         fs::create_directory(d.file("a directory"));
         return d.file("a directory");
     },
     {}, {"File size error.\n", "File too large: 2 GiB or more.\n"}, "Can not measure @IN@, or it is 2 GiB or more.\n",
     "Cannot pack @IN@: it is not a file of less than 2 GiB.\n"},
    {"empty",
     [](const TempDir& d) {
         write_file(d.file("empty.bin"), {});
         return d.file("empty.bin");
     },
     {}, {}, "", ""},
    {"two_gibibytes_sparse",
     [](const TempDir& d) { return make_sparse(d.file("big.bin"), 0x80000000ull) ? d.file("big.bin") : ""; }, {},
     {"File too large: 2 GiB or more.\n"}, "Can not measure @IN@, or it is 2 GiB or more.\n",
     "Cannot pack @IN@: it is not a file of less than 2 GiB.\n"},
    // 4 GiB + 5 bytes: a size cut to 32 bits would be 5.
    {"four_gibibytes_and_five_sparse",
     [](const TempDir& d) { return make_sparse(d.file("huge.bin"), 0x100000005ull) ? d.file("huge.bin") : ""; }, {},
     {"File too large: 2 GiB or more.\n"}, "Can not measure @IN@, or it is 2 GiB or more.\n",
     "Cannot pack @IN@: it is not a file of less than 2 GiB.\n"},
    {"spaces_and_non_ascii",
     [](const TempDir& d) {
         fs::create_directory(d.file("my images"));
         write_file(d.file("my images/\xc3\xa9t\xc3\xa9 \xe2\x82\xac 1.bin"), IMAGE);
         return d.file("my images/\xc3\xa9t\xc3\xa9 \xe2\x82\xac 1.bin");
     },
     {}, {}, "", "", "r\xc3\xa9sultat 1.c", "paquet \xc3\xbc.pk"},
};

class BadImage : public testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override {
        const ImageCase& c = GetParam();
        if (c.limits.unprivileged) {
            std::string reason;
            if (!can_run_unprivileged(&reason)) GTEST_SKIP() << reason;
            prepare_unprivileged(dir);
        }
        input = c.make(dir);
        if (input.empty()) GTEST_SKIP() << "no sparse files here";
        before = mark(input);
        if (!fs::is_regular_file(input) || before.size > 1 << 20 || c.limits.unprivileged) return;
        content = read_file(input);
    }

    TempDir dir;
    std::string input;
    FileMark before;
    std::optional<std::vector<uint8_t>> content;  // of a small regular input
};

TEST_P(BadImage, Download) {
    const ImageCase& c = GetParam();
    const SimRun run = run_under_dapsim(dir, {}, {input}, c.limits);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, 0) << run.result.errors;
    if (c.download.empty()) {
        ASSERT_TRUE(content);
        EXPECT_EQ(run.result.output, LINK_LINES + progress_lines(content->size()));
        EXPECT_EQ(run.log, download_log(content->size()));
        EXPECT_EQ(run.memory, *content);
    } else {
        bool one_of = false;
        for (const std::string& message : c.download) one_of |= run.result.output == LINK_LINES + message;
        EXPECT_TRUE(one_of) << run.result.output;
        EXPECT_EQ(run.log, "") << "a vendor command was sent";
    }
    expect_unchanged(before, input);
}

// Each conversion runs twice: onto a new output name, and onto an output
// that already exists. A failure met before the output is opened leaves an
// existing output as it was; one met while writing (keeps_existing false:
// the converter streams, so the output was already truncated) still leaves
// no partial file behind.
void convert_both_ways(const TempDir& dir, const std::string& input, const ImageCase& c, const char* keyword,
                       const std::string& out, const std::string& argument, const std::string& expected,
                       const std::function<void(const std::string&)>& check_output, bool keeps_existing = true) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing output" : "onto a new output");
        std::remove(out.c_str());
        if (existing) write_text_file(out, PRECIOUS);
        const ProcessResult result = run_dapload(dir, {keyword, input, out, argument}, c.limits);
        EXPECT_EQ(result.status, 0) << result.errors;
        expect_message(result.output, fill(expected, input, out));
        if (expected.empty()) {
            check_output(out);
        } else if (existing && keeps_existing) {
            EXPECT_EQ(read_text_file(out), PRECIOUS) << "the earlier output was destroyed";
        } else if (existing) {
            EXPECT_TRUE(!file_exists(out) || read_text_file(out) == PRECIOUS) << "a partial output was left behind";
        } else {
            EXPECT_FALSE(file_exists(out)) << "a file was left behind";
        }
    }
}

TEST_P(BadImage, ConvertToC) {
    const ImageCase& c = GetParam();
    convert_both_ways(dir, input, c, "b2c", dir.file(c.out_name), "1", c.b2c, [&](const std::string& out) {
        ASSERT_TRUE(content);
        EXPECT_EQ(read_text_file(out), reference_c_array(content->data(), content->size(), 1));
    });
    expect_unchanged(before, input);
}

TEST_P(BadImage, Pack) {
    const ImageCase& c = GetParam();
    convert_both_ways(dir, input, c, "c", dir.file(c.packed_name), "0x1234", c.pack, [&](const std::string& out) {
        ASSERT_TRUE(content);
        const std::optional<PackedContainer> container = read_container(read_file(out));
        ASSERT_TRUE(container);
        EXPECT_EQ(container->tag, 0x1234u);
        EXPECT_EQ(inflate_window9(container->unmasked), *content);
    });
    expect_unchanged(before, input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadImage, testing::ValuesIn(image_cases),
                         testing::PrintToStringParamName());

// An input that measures more than it yields: sysfs attributes measure a
// whole page and read back a line. The packer reads its whole input before
// it creates the output, the converter streams into a scratch file beside
// it; neither leaves a half file, and an earlier output survives. (Not under
// dapsim, whose preload puts a testbed in the place of /sys; the download
// row is in-process.)
TEST(ShrinkingImage, ConvertAndPackLeaveNoHalfFileAndKeepTheOldOne) {
    if (!file_exists(SHRINKING_ATTRIBUTE)) GTEST_SKIP() << "no sysfs attribute to read";
    TempDir dir;
    const ImageCase c{"shrinking", nullptr, {}, {}, "Read error: @IN@ gave *", "Cannot read @IN@.\n"};
    convert_both_ways(dir, SHRINKING_ATTRIBUTE, c, "b2c", dir.file("out.c"), "4", c.b2c, nullptr);
    convert_both_ways(dir, SHRINKING_ATTRIBUTE, c, "c", dir.file("out.pk"), "7", c.pack, nullptr);
}

// ---------------------------------------------------------------- outputs

struct OutputCase {
    const char* name;
    // Creates the place for the outputs in dir and returns it.
    std::function<std::string(const TempDir&)> make;
    RunLimits limits;
    std::string b2c;
    std::string pack;
    std::string read_back;
};
void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

const OutputCase output_cases[] = {
    {"missing_directory", [](const TempDir& d) { return d.file("no such dir"); }, {}, "Can not create @OUT@.\n",
     "Cannot create @OUT@.\n", "File open error.\n"},
    {"read_only_directory",
     [](const TempDir& d) {
         fs::create_directory(d.file("locked"));
         fs::permissions(d.file("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         return d.file("locked");
     },
     {true, false}, "Can not create @OUT@.\n", "Cannot create @OUT@.\n", "File open error.\n"},
    {"full_disk", [](const TempDir& d) { return d.path.string(); }, {false, true}, "Write error on @OUT@; @OUT@ is left as it was.\n",
     "Cannot write @OUT@.\n", "File write error.\n"},
};

class BadOutput : public testing::TestWithParam<OutputCase> {
protected:
    void SetUp() override {
        const OutputCase& c = GetParam();
        if (c.limits.unprivileged) {
            std::string reason;
            if (!can_run_unprivileged(&reason)) GTEST_SKIP() << reason;
        }
        prepare_unprivileged(dir);  // the outputs' place is made after, with its own permissions
        write_file(dir.file("in.bin"), random_bytes(200000, 22));
        write_file(dir.file("memory.bin"), memory);
        place = c.make(dir);
        before = mark(dir.file("in.bin"));
    }

    void expect_earlier_output_survives(const OutputCase& c, const std::vector<std::string>& arguments,
                                        const std::string& expected, const std::string& out);

    TempDir dir;
    std::string place;
    FileMark before;
    const std::vector<uint8_t> memory = random_bytes(0x10000, 23);
};

// The same failure over an output that is already there: it keeps its old
// contents, and no scratch file is left beside it.
void BadOutput::expect_earlier_output_survives(const OutputCase& c, const std::vector<std::string>& arguments,
                                               const std::string& expected, const std::string& out) {
    write_text_file(out, PRECIOUS);
    const ProcessResult result = run_dapload(dir, arguments, c.limits);
    EXPECT_EQ(result.output, fill(expected, "", out));
    EXPECT_EQ(read_text_file(out), PRECIOUS) << "the earlier output was destroyed";
    EXPECT_FALSE(file_exists(out + ".dapload-part")) << "a scratch file was left behind";
    std::remove(out.c_str());
}

TEST_P(BadOutput, ConvertToC) {
    const OutputCase& c = GetParam();
    const std::string out = place + "/out.c";
    const ProcessResult result = run_dapload(dir, {"b2c", dir.file("in.bin"), out, "1"}, c.limits);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, fill(c.b2c, "", out));
    EXPECT_FALSE(file_exists(out)) << "a partial output was left behind";
    expect_unchanged(before, dir.file("in.bin"));
    if (c.limits.full_disk) expect_earlier_output_survives(c, {"b2c", dir.file("in.bin"), out, "1"}, c.b2c, out);
}

TEST_P(BadOutput, Pack) {
    const OutputCase& c = GetParam();
    const std::string out = place + "/out.pk";
    const ProcessResult result = run_dapload(dir, {"c", dir.file("in.bin"), out, "1"}, c.limits);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, fill(c.pack, "", out));
    EXPECT_FALSE(file_exists(out)) << "a partial output was left behind";
    expect_unchanged(before, dir.file("in.bin"));
    if (c.limits.full_disk) expect_earlier_output_survives(c, {"c", dir.file("in.bin"), out, "1"}, c.pack, out);
}

// A read-back that cannot write keeps at most the chunks it received, in
// order: a file shorter than the 64 KiB asked for, never one that looks whole.
TEST_P(BadOutput, ReadBack) {
    const OutputCase& c = GetParam();
    const std::string out = place + "/readback.bin";
    const SimRun run = run_under_dapsim(dir, {"--memory-in", dir.file("memory.bin")}, {out}, c.limits, true);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, 0) << run.result.errors;
    EXPECT_EQ(run.result.output, LINK_LINES + c.read_back);
    if (!c.limits.full_disk) {
        EXPECT_EQ(run.log, "") << "memory was read with nowhere to put it";
        EXPECT_FALSE(file_exists(out));
        return;
    }
    const std::vector<uint8_t> kept = read_file(out);
    EXPECT_LT(kept.size(), memory.size());
    EXPECT_LE(kept.size(), FULL_DISK_BYTES);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), memory.begin())) << "the file holds bytes not read";
}

INSTANTIATE_TEST_SUITE_P(Outputs, BadOutput, testing::ValuesIn(output_cases),
                         testing::PrintToStringParamName());

// ---------------------------------------------------------------- paths

// With no arguments the image is "defaultl.bin" beside the program as it was
// named, here through a directory with spaces and non-ASCII characters.
TEST(OddPaths, DefaultImageBesideAProgramInADirectoryWithSpacesAndNonAscii) {
    TempDir dir;
    const fs::path tools = dir.path / "my tools" / "\xc3\xbc \xe2\x82\xac";
    fs::create_directories(tools);
    fs::create_symlink(DAPLOAD_BIN, tools / "dapload");
    const std::vector<uint8_t> image = random_bytes(700, 24);
    write_file((tools / "defaultl.bin").string(), image);

    SimRun run;
    {
        TempDir records;
        const std::string log = records.file("log");
        const std::string memory = records.file("memory");
        run.result = run_process({DAPSIM_BIN, "--log", log, "--memory-out", memory, "--", (tools / "dapload").string()},
                                 60, dir.path.string());
        run.log = read_text_file(log);
        run.memory = read_file(memory);
    }
    EXPECT_EQ(run.result.status, 0) << run.result.errors;
    EXPECT_EQ(run.result.output, LINK_LINES + progress_lines(image.size()));
    EXPECT_EQ(run.log, download_log(image.size()));
    EXPECT_EQ(run.memory, image);
}

}  // namespace
