// The bad-input table, run against the real programs: dapload downloading
// under dapsim, "b2c" and "c" on their own, and the read-back entry under
// dapsim. Each row names what the user gave; each command must print its
// message and exit with status 1 (0 where the input is fine after all),
// leave no existing file destroyed and no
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

// A place the outputs cannot be written to, and each command's message.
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

// The input of a row, made in dir, and what the test knows of it before
// the command runs.
struct PreparedInput {
    std::string input;  // empty when the row cannot run here; skip says why
    std::string skip;
    FileMark before;
    std::optional<std::vector<uint8_t>> content;  // of a small regular input
};

PreparedInput prepare_input(const ImageCase& c, const TempDir& dir) {
    PreparedInput prepared;
    if (c.limits.unprivileged) {
        if (!can_run_unprivileged(&prepared.skip)) return prepared;
        prepare_unprivileged(dir);
    }
    prepared.input = c.make(dir);
    if (prepared.input.empty()) {
        prepared.skip = "no sparse files here";
        return prepared;
    }
    prepared.before = mark(prepared.input);
    const bool small_regular = fs::is_regular_file(prepared.input) && prepared.before.size <= 1 << 20;
    if (small_regular && !c.limits.unprivileged) prepared.content = read_file(prepared.input);
    return prepared;
}

class BadImage : public testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override {
        prepared = prepare_input(GetParam(), dir);
        if (prepared.input.empty()) GTEST_SKIP() << prepared.skip;
    }

    TempDir dir;
    PreparedInput prepared;
};

TEST_P(BadImage, Download) {
    const ImageCase& c = GetParam();
    const std::optional<std::vector<uint8_t>>& content = prepared.content;
    const DapsimRun run = run_under_dapsim(dir, {}, {prepared.input}, c.limits);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, c.download.empty() ? 0 : 1) << run.result.errors;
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
    expect_unchanged(prepared.before, prepared.input);
}

// The two commands that write a new file from an input: the row's
// message for each, the output's name in the row, and what a good output
// holds.
struct Writer {
    const char* name;
    const char* keyword;
    const char* argument;
    std::string ImageCase::*on_bad_image;
    const char* ImageCase::*out_name;
    std::string OutputCase::*on_bad_output;
    const char* out_file;  // in the outputs' place of an OutputCase
    std::function<void(const std::vector<uint8_t>& input, const std::string& out)> check_output;
};
void PrintTo(const Writer& w, std::ostream* out) { *out << w.name; }

const Writer writers[] = {
    {"b2c", "b2c", "1", &ImageCase::b2c, &ImageCase::out_name, &OutputCase::b2c, "out.c",
     [](const std::vector<uint8_t>& input, const std::string& out) {
         EXPECT_EQ(read_text_file(out), reference_c_array(input.data(), input.size(), 1));
     }},
    {"pack", "c", "0x1234", &ImageCase::pack, &ImageCase::packed_name, &OutputCase::pack, "out.pk",
     [](const std::vector<uint8_t>& input, const std::string& out) {
         const std::optional<PackedContainer> container = read_container(read_file(out));
         ASSERT_TRUE(container);
         EXPECT_EQ(container->tag, 0x1234u);
         EXPECT_EQ(inflate_window9(container->unmasked), input);
     }},
};

template <typename Row>
std::string row_and_writer_name(const testing::TestParamInfo<std::tuple<Row, Writer>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// Each write runs twice: onto a new output name, and onto an output that
// already exists. A failure leaves an existing output as it was and no
// partial file behind; content, when given, is what a good output holds.
void write_both_ways(const TempDir& dir, const std::string& input, const RunLimits& limits, const Writer& writer,
                     const std::string& out, const std::string& expected,
                     const std::optional<std::vector<uint8_t>>& content) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing output" : "onto a new output");
        std::remove(out.c_str());
        if (existing) write_text_file(out, PRECIOUS);
        const ProcessResult result = run_dapload(dir, {writer.keyword, input, out, writer.argument}, limits);
        EXPECT_EQ(result.status, expected.empty() ? 0 : 1) << result.errors;
        expect_message(result.output, fill(expected, input, out));
        if (expected.empty()) {
            ASSERT_TRUE(content);
            writer.check_output(*content, out);
        } else if (existing) {
            EXPECT_EQ(read_text_file(out), PRECIOUS) << "the earlier output was destroyed";
        } else {
            EXPECT_FALSE(file_exists(out)) << "a file was left behind";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadImage, testing::ValuesIn(image_cases), testing::PrintToStringParamName());

class BadImageWrite : public testing::TestWithParam<std::tuple<ImageCase, Writer>> {
protected:
    void SetUp() override {
        prepared = prepare_input(std::get<0>(GetParam()), dir);
        if (prepared.input.empty()) GTEST_SKIP() << prepared.skip;
    }

    TempDir dir;
    PreparedInput prepared;
};

TEST_P(BadImageWrite, LeavesNoHalfFileAndKeepsTheOldOne) {
    const auto& [c, writer] = GetParam();
    write_both_ways(dir, prepared.input, c.limits, writer, dir.file(c.*writer.out_name), c.*writer.on_bad_image,
                    prepared.content);
    expect_unchanged(prepared.before, prepared.input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadImageWrite, testing::Combine(testing::ValuesIn(image_cases), testing::ValuesIn(writers)),
                         row_and_writer_name<ImageCase>);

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
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        write_both_ways(dir, SHRINKING_ATTRIBUTE, c.limits, writer, dir.file(c.*writer.out_name),
                        c.*writer.on_bad_image, std::nullopt);
    }
}

// ---------------------------------------------------------------- outputs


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

// An input, a target memory image and the row's place for the outputs.
class OutputPlace : public testing::Test {
protected:
    void prepare(const OutputCase& c) {
        if (c.limits.unprivileged) {
            std::string reason;
            if (!can_run_unprivileged(&reason)) GTEST_SKIP() << reason;
        }
        prepare_unprivileged(dir);  // the outputs' place is made after, with its own permissions
        // Within what the byte form holds, and far more text than a full disk takes.
        write_file(dir.file("in.bin"), random_bytes(100000, 22));
        write_file(dir.file("memory.bin"), memory);
        place = c.make(dir);
        before = mark(dir.file("in.bin"));
    }

    TempDir dir;
    std::string place;
    FileMark before;
    const std::vector<uint8_t> memory = random_bytes(0x10000, 23);
};

class BadOutputWrite : public OutputPlace, public testing::WithParamInterface<std::tuple<OutputCase, Writer>> {
protected:
    void SetUp() override { prepare(std::get<0>(GetParam())); }
};

// Nothing is left where the output could not be written; on a full disk
// the same failure over an output that is already there keeps its old
// contents, and no scratch file is left beside it.
TEST_P(BadOutputWrite, ReportsItAndLeavesNoPartialFile) {
    const auto& [c, writer] = GetParam();
    const std::string out = place + "/" + writer.out_file;
    const std::vector<std::string> words = {writer.keyword, dir.file("in.bin"), out, writer.argument};
    const ProcessResult result = run_dapload(dir, words, c.limits);
    EXPECT_EQ(result.status, 1) << result.errors;
    EXPECT_EQ(result.output, fill(c.*writer.on_bad_output, "", out));
    EXPECT_FALSE(file_exists(out)) << "a partial output was left behind";
    expect_unchanged(before, dir.file("in.bin"));
    if (!c.limits.full_disk) return;

    write_text_file(out, PRECIOUS);
    const ProcessResult over_existing = run_dapload(dir, words, c.limits);
    EXPECT_EQ(over_existing.output, fill(c.*writer.on_bad_output, "", out));
    EXPECT_EQ(read_text_file(out), PRECIOUS) << "the earlier output was destroyed";
    EXPECT_FALSE(file_exists(out + ".dapload-part")) << "a scratch file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Outputs, BadOutputWrite,
                         testing::Combine(testing::ValuesIn(output_cases), testing::ValuesIn(writers)),
                         row_and_writer_name<OutputCase>);

class BadOutput : public OutputPlace, public testing::WithParamInterface<OutputCase> {
protected:
    void SetUp() override { prepare(GetParam()); }
};

// A read-back that cannot write keeps at most the chunks it received, in
// order: a file shorter than the 64 KiB asked for, never one that looks whole.
TEST_P(BadOutput, ReadBack) {
    const OutputCase& c = GetParam();
    const std::string out = place + "/readback.bin";
    const DapsimRun run = run_under_dapsim(dir, {"--memory-in", dir.file("memory.bin")}, {out}, c.limits, true);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, 1) << run.result.errors;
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

    const DapsimRun run = run_dapsim({DAPSIM_BIN}, {(tools / "dapload").string()}, 60, dir.path.string());
    EXPECT_EQ(run.result.status, 0) << run.result.errors;
    EXPECT_EQ(run.result.output, LINK_LINES + progress_lines(image.size()));
    EXPECT_EQ(run.log, download_log(image.size()));
    EXPECT_EQ(run.memory, image);
}

}  // namespace
