// The same fault words through dapsim's command line, the gadget's and the
// Wine DLLs' settings file: each harness that plays a word makes of it what
// the shared parser makes, refuses the same values for the same reason,
// and refuses the words it does not play.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/gadget/gadget_options.h"
#include "sim/usb/dapsim_options.h"
#include "sim/win/engine_config.h"
#include "tests/support/fault_description.h"

namespace {

using Words = std::vector<std::string>;

struct Parsed {
    bool ok = false;
    std::string faults;  // describe_faults
    std::string error;
};

// The word with its value, if any, as a command line has it.
Words command_line(const std::string& name, const std::string& value) {
    Words words = {"--" + name};
    if (fault_word(name) == FaultWord::valued) words.push_back(value);
    return words;
}

Parsed through_dapsim(const std::string& name, const std::string& value) {
    Words words = command_line(name, value);
    words.insert(words.end(), {"--", "true"});
    Parsed parsed;
    const auto options = parse_dapsim_options(words, &parsed.error);
    parsed.ok = options.has_value();
    if (options) parsed.faults = describe_faults(options->faults);
    return parsed;
}

Parsed through_gadget(const std::string& name, const std::string& value) {
    Parsed parsed;
    const auto options = parse_gadget_options(command_line(name, value), &parsed.error);
    parsed.ok = options.has_value();
    if (options) parsed.faults = describe_faults(options->faults);
    return parsed;
}

Parsed through_settings(const std::string& name, const std::string& value) {
    EngineConfig config;
    Parsed parsed;
    parsed.ok = parse_engine_config(name + (value.empty() ? "" : " " + value) + "\n", &config, &parsed.error);
    if (parsed.ok) parsed.faults = describe_faults(config.faults);
    return parsed;
}

struct HarnessCase {
    const char* name;
    std::string value;
    bool dapsim;
    bool gadget;
    bool settings;
};

// Which harness plays which word: the three sets, row by row.
const HarnessCase harness_cases[] = {
    {"fail-transfer", "3", false, false, true},
    {"short-reply-at", "2", false, false, true},
    {"long-reply-at", "2", false, false, true},
    {"garbage-reply-at", "2", false, false, true},
    {"empty-reply-at", "2", false, false, true},
    {"no-reply-at", "2", false, false, true},
    {"forged-reply", "7f01ff:2", false, false, true},
    {"unplug-after", "0", true, true, true},
    {"unplug-after", "9", true, true, true},
    {"mute-after", "9", true, true, true},
    {"reply-delay", "2000", true, true, true},
    {"reply-delay", "6000:3", true, true, true},
    {"invalid-command", "0x95", true, true, true},
    {"stale-reply", "", true, true, true},
    {"interface-string", "Acme CMSIS-DAP", true, true, false},
    {"stall-after", "0", true, false, false},
    {"held", "", true, false, false},
    {"kernel-driver", "dapsim_vendor", true, false, false},
};

TEST(HarnessWords, EveryHarnessMakesOfAWordWhatTheParserMakes) {
    for (const HarnessCase& c : harness_cases) {
        FaultOptions shared;
        std::string reason;
        ASSERT_TRUE(parse_fault(c.name, c.value, &shared, &reason)) << c.name << ": " << reason;
        const std::string want = describe_faults(shared);
        const std::string word = std::string(c.name) + " " + c.value;
        const Parsed dapsim = through_dapsim(c.name, c.value);
        const Parsed gadget = through_gadget(c.name, c.value);
        const Parsed settings = through_settings(c.name, c.value);
        EXPECT_EQ(dapsim.ok, c.dapsim) << "dapsim: " << word << ": " << dapsim.error;
        EXPECT_EQ(gadget.ok, c.gadget) << "dapgadget: " << word << ": " << gadget.error;
        EXPECT_EQ(settings.ok, c.settings) << "settings: " << word << ": " << settings.error;
        const std::string unknown = "unknown option --" + std::string(c.name);
        EXPECT_EQ(dapsim.faults, c.dapsim ? want : "") << "dapsim: " << word;
        EXPECT_EQ(gadget.faults, c.gadget ? want : "") << "dapgadget: " << word;
        EXPECT_EQ(settings.faults, c.settings ? want : "") << "settings: " << word;
        EXPECT_EQ(dapsim.error, c.dapsim ? "" : unknown);
        EXPECT_EQ(gadget.error, c.gadget ? "" : unknown);
        EXPECT_EQ(settings.error, c.settings ? "" : word.substr(0, word.find_last_not_of(' ') + 1));
    }
}

TEST(HarnessWords, EveryHarnessRefusesABadValueForTheSameReason) {
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"unplug-after", "1x"},
        {"mute-after", "-1"},
        {"reply-delay", "2000:0"},
        {"invalid-command", "0x100"},
    };
    for (const auto& c : cases) {
        FaultOptions faults;
        std::string reason;
        ASSERT_FALSE(parse_fault(c.name, c.value, &faults, &reason)) << c.name;
        const std::string name = c.name;
        EXPECT_EQ(through_dapsim(name, c.value).error, "--" + name + " " + reason);
        EXPECT_EQ(through_gadget(name, c.value).error, "--" + name + " " + reason);
        EXPECT_EQ(through_settings(name, c.value).error, name + " " + c.value + ": " + name + " " + reason);
    }
}

// A settings line takes the rest of the line as the value; a flag takes
// none; the words of old, with underscores, are no settings any more.
TEST(HarnessWords, SettingsLinesFollowTheCommandLineWords) {
    EngineConfig config;
    std::string error;
    ASSERT_TRUE(parse_engine_config("reply-delay 2000:3   \r\nstale-reply\n# a comment\nmute-after 2 # two\n"
                                    "memory-out Z:\\tmp\\memory out.bin\n",
                                    &config, &error))
        << error;
    EXPECT_EQ(describe_faults(config.faults), "mute_from 3;reply_delay 2000 at 3;stale_reply;");
    EXPECT_EQ(config.memory_path, "Z:\\tmp\\memory out.bin");
    for (const char* line : {"reply-delay 2000 3", "stale-reply now", "mute_after 2", "reply_delay 2000",
                             "stale_reply", "unplug_after 1", "memory Z:\\m.bin", "--mute-after 2"}) {
        EngineConfig other;
        EXPECT_FALSE(parse_engine_config(std::string(line) + "\n", &other, &error)) << line;
    }
}

// The settings file's injected failures are the fake platform's: a call
// by its platform name fails every time, with a number after the name only
// that call of it; a name no adapter serves, a call numbered 0 (there is
// none: they count from 1) or a line with more or less are refused.
TEST(HarnessWords, TheSettingsFailWordNamesACallAndWhichOfItsCalls) {
    const struct {
        const char* line;
        const char* function;
        unsigned nth;
        uint32_t error;
        bool every_later;
    } taken[] = {
        {"fail WinUsb_Initialize 31", "WinUsb_Initialize", 1, 31, true},
        {"fail WinUsb_SetPipePolicy2 50", "WinUsb_SetPipePolicy", 2, 50, false},
        {"fail WinUsb_ReadPipe12 0x79", "WinUsb_ReadPipe", 12, 121, false},
        {"fail CM_Get_Parent 0x0d", "CM_Get_Parent", 1, 13, true},
        {"fail WinUsb_WritePipe 0", "WinUsb_WritePipe", 1, 0, true},
    };
    for (const auto& c : taken) {
        EngineConfig config;
        std::string error;
        ASSERT_TRUE(parse_engine_config(std::string(c.line) + "\n", &config, &error)) << c.line << ": " << error;
        ASSERT_EQ(config.failures.size(), 1u) << c.line;
        const CallFailure& failure = config.failures[0];
        EXPECT_STREQ(call_function_names[failure.function], c.function) << c.line;
        EXPECT_EQ(failure.nth, c.nth) << c.line;
        EXPECT_EQ(failure.error, c.error) << c.line;
        EXPECT_EQ(failure.every_later, c.every_later) << c.line;
    }
    for (const char* line : {"fail WinUsb_Initailize 31", "fail WinUsb_QueryPipe0 31", "fail WinUsb_Free",
                             "fail WinUsb_Free 31 now", "fail 31 31", "fail WinUsb_ReadPipe1x 31",
                             "fail WinUsb_Free 4294967296"}) {
        EngineConfig config;
        std::string error;
        EXPECT_FALSE(parse_engine_config(std::string(line) + "\n", &config, &error)) << line;
        EXPECT_EQ(error, line);
    }
}

// The one parser's refusals of a harness's own words, in the same words
// wherever they are given: the settings file says after its line what its
// value lacks, a word that takes a value needs one on its line, a flag
// takes none, and numbers are decimal; on the gadget's command line "--"
// is no value, and a word without dashes is no option.
TEST(HarnessWords, OwnWordsAreRefusedAsTheSharedParserRefusesThem) {
    enum class Harness { gadget, settings };
    const struct {
        Harness harness;
        Words words;  // the command line, or the settings line
        std::string error;
    } cases[] = {
        {Harness::settings, {"probes 0x2"}, "probes 0x2: probes takes a number from 0 to 4294967295"},
        {Harness::settings, {"deny 1 2"}, "deny 1 2: deny takes a number from 0 to 4294967295"},
        {Harness::settings, {"speed fast"}, "speed fast: speed takes low, full, high or super"},
        {Harness::settings, {"composite yes"}, "composite yes: composite takes no value"},
        {Harness::settings, {"log   # no file"}, "log: log needs a value"},
        {Harness::settings, {"mute-after"}, "mute-after: mute-after needs a value"},
        {Harness::gadget, {"--memory-size", "16777217"}, "--memory-size takes a number from 0 to 16777216"},
        {Harness::gadget, {"--name", "--"}, "--name needs a value"},
        {Harness::gadget, {"probe"}, "unknown argument probe"},
    };
    for (const auto& c : cases) {
        std::string error;
        EngineConfig config;
        const bool parsed = c.harness == Harness::gadget ? parse_gadget_options(c.words, &error).has_value()
                                                         : parse_engine_config(c.words[0] + "\n", &config, &error);
        EXPECT_FALSE(parsed) << testing::PrintToString(c.words);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.words);
    }
}

// The gadget's layouts and ways of reading, each by its name.
TEST(HarnessWords, TheGadgetTakesEachLayoutAndWayOfReadingByName) {
    const struct {
        Words words;
        UsbDeviceKind layout;
        GadgetReads reads;
    } cases[] = {
        {{}, UsbDeviceKind::probe, GadgetReads::transfers},
        {{"--layout", "composite", "--reads", "packets"}, UsbDeviceKind::composite_probe, GadgetReads::packets},
        {{"--layout", "hid"}, UsbDeviceKind::hid_probe, GadgetReads::transfers},
        {{"--layout", "vendor", "--reads", "transfers"}, UsbDeviceKind::vendor_device, GadgetReads::transfers},
        {{"--layout", "composite", "--layout", "probe"}, UsbDeviceKind::probe, GadgetReads::transfers},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto options = parse_gadget_options(c.words, &error);
        ASSERT_TRUE(options) << testing::PrintToString(c.words) << ": " << error;
        EXPECT_EQ(options->layout, c.layout) << testing::PrintToString(c.words);
        EXPECT_EQ(options->reads, c.reads) << testing::PrintToString(c.words);
    }
}

// One speed type, and each harness takes the speeds its bus runs.
TEST(HarnessWords, EachHarnessTakesTheSpeedsItsBusRuns) {
    const struct {
        const char* speed;
        bool dapsim;
        bool gadget;
        bool settings;
    } cases[] = {
        {"low", true, false, true},
        {"full", true, true, true},
        {"high", true, true, true},
        {"super", false, false, true},
    };
    for (const auto& c : cases) {
        UsbSpeed want = UsbSpeed::low;
        ASSERT_TRUE(parse_usb_speed(c.speed, &want));
        std::string error;
        const auto dapsim = parse_dapsim_options({"--speed", c.speed, "--", "true"}, &error);
        const auto gadget = parse_gadget_options({"--speed", c.speed}, &error);
        EngineConfig config;
        const bool settings = parse_engine_config(std::string("speed ") + c.speed + "\n", &config, &error);
        EXPECT_EQ(dapsim.has_value(), c.dapsim) << c.speed;
        EXPECT_EQ(gadget.has_value(), c.gadget) << c.speed;
        EXPECT_EQ(settings, c.settings) << c.speed;
        EXPECT_EQ(dapsim ? dapsim->speed : want, want) << c.speed;
        EXPECT_EQ(gadget ? gadget->speed : want, want) << c.speed;
        EXPECT_EQ(settings ? config.speed : want, want) << c.speed;
    }
}

}  // namespace
