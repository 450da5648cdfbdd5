// OUT as a symbolic link, for both writers (b2c and c): the link stays a
// link, naming what it named, and the file it leads to gets the output,
// as a plain OUT would. A link whose file does not exist yet gets that file
// created. Nothing is left beside either of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/support/console.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Writer {
    const char* name;
    std::function<bool(const std::string& in, const std::string& out)> write;
};

const Writer writers[] = {
    {"b2c_words", [](const std::string& in, const std::string& out) { return bin_to_c(in.c_str(), out.c_str(), 4); }},
    {"b2c_bytes", [](const std::string& in, const std::string& out) { return bin_to_c(in.c_str(), out.c_str(), 1); }},
    {"c", [](const std::string& in, const std::string& out) { return pack_image(in.c_str(), out.c_str(), 0x1234); }},
};

// Links made inside the test's directory: each {link, what it names}, made
// in order; `file` is where the output must land, `old` whether it exists
// beforehand (with other bytes).
struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
    std::string file;
    bool old;
};

const LinkCase link_cases[] = {
    {"beside_its_file", {{"out", "target"}}, "links/target", true},
    {"into_another_directory", {{"out", "../data/target"}}, "data/target", true},
    {"absolute", {{"out", "@/data/target"}}, "data/target", true},
    {"through_two_links", {{"mid", "../data/target"}, {"out", "mid"}}, "data/target", true},
    {"to_a_file_not_made_yet", {{"out", "../data/target"}}, "data/target", false},
};

void PrintTo(const Writer& w, std::ostream* out) { *out << w.name; }
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> leftovers(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".dapload-part") != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

class OutputLink : public testing::TestWithParam<std::tuple<Writer, LinkCase>> {};

TEST_P(OutputLink, TheLinkStaysAndItsFileGetsTheOutput) {
    // Named one by one: a lambda below captures the writer, and clang
    // refuses to capture a structured binding.
    const Writer& writer = std::get<0>(GetParam());
    const LinkCase& c = std::get<1>(GetParam());
    TempDir dir;
    const std::vector<uint8_t> input = random_bytes(1000, 5);
    write_file(dir.file("in.bin"), input);
    // What a plain OUT gets.
    ASSERT_TRUE(writer.write(dir.file("in.bin"), dir.file("plain")));
    const std::vector<uint8_t> expected = read_file(dir.file("plain"));

    fs::create_directories(dir.path / "links");
    fs::create_directories(dir.path / "data");
    if (c.old) write_file((dir.path / c.file).string(), {'o', 'l', 'd'});
    for (const auto& [link, named] : c.links) {
        const std::string target = named[0] == '@' ? (dir.path / named.substr(2)).string() : named;
        fs::create_symlink(target, dir.path / "links" / link);
    }
    const fs::path out = dir.path / "links" / "out";
    const fs::path named_before = fs::read_symlink(out);

    std::string console;
    bool done = false;
    console = console_of([&] { done = writer.write(dir.file("in.bin"), out.string()); });
    EXPECT_TRUE(done) << console;
    EXPECT_EQ(console, "");
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(out))) << "OUT was replaced by a plain file";
    EXPECT_EQ(fs::read_symlink(out), named_before);
    EXPECT_EQ(read_file((dir.path / c.file).string()), expected);
    EXPECT_EQ(leftovers(dir.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Writers, OutputLink, testing::Combine(testing::ValuesIn(writers), testing::ValuesIn(link_cases)),
                         [](const testing::TestParamInfo<OutputLink::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
