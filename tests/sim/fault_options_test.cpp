// The one parser of the harnesses' fault words, and the bus speed they
// share: what each word sets, what each refuses and the reason it gives.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/fault_options.h"
#include "tests/support/fault_description.h"

namespace {

// One accepted word. The whole description is compared, not a single field, so a word that also
// disturbs another fault fails its row.
struct WordCase {
    const char* name;
    std::string value;
    std::string sets;  // describe_faults of the result
};

// Several rows sit on a limit: 4294967294 plus one is 4294967295, the largest 32-bit count, and
// 255 characters is the longest driver name. A command byte may be hex or decimal, 0x95 being 9 *
// 16 + 5 = 149. A delay without a colon leaves its command at 0, and stall-after keeps its number
// as given, unlike unplug-after and mute-after.
const WordCase good_words[] = {
    {"fail-transfer", "7", "fail_transfer 7;"},
    {"short-reply-at", "3", "short_reply_at 3;"},
    {"long-reply-at", "3", "long_reply_at 3;"},
    {"garbage-reply-at", "3", "garbage_reply_at 3;"},
    {"empty-reply-at", "3", "empty_reply_at 3;"},
    {"no-reply-at", "1", "no_reply_at 1;"},
    {"forged-reply", "7f01FF:2", "forged_reply 7f01ff at 2;"},
    // "after K": the model counts the first command struck, so 0 stays "never".
    {"unplug-after", "0", "unplug_from 1;"},
    {"unplug-after", "7", "unplug_from 8;"},
    {"mute-after", "0", "mute_from 1;"},
    {"mute-after", "4294967294", "mute_from 4294967295;"},
    {"reply-delay", "2000", "reply_delay 2000 at 0;"},
    {"reply-delay", "2000:3", "reply_delay 2000 at 3;"},
    {"invalid-command", "0x95", "invalid 149;"},
    {"invalid-command", "150", "invalid 150;"},
    {"stale-reply", "", "stale_reply;"},
    {"held", "", "held;"},
    {"interface-string", "Acme CMSIS-DAP", "interface_string Acme CMSIS-DAP;"},
    {"interface-string", "", "interface_string ;"},
    {"stall-after", "0", "stall_after 0;"},
    {"kernel-driver", "dapsim_vendor", "kernel_driver dapsim_vendor;"},
    {"kernel-driver", std::string(255, 'd'), "kernel_driver " + std::string(255, 'd') + ";"},
};

TEST(FaultOptions, EachWordSetsItsFault) {
    for (const WordCase& c : good_words) {
        // Each row needs fresh options, because parse_fault adds to what is already there: the two
        // invalid-command rows would otherwise show up together.
        FaultOptions faults;
        std::string reason;
        EXPECT_TRUE(parse_fault(c.name, c.value, &faults, &reason)) << c.name << " " << c.value << ": " << reason;
        EXPECT_EQ(describe_faults(faults), c.sets) << c.name << " " << c.value;
        // The two words without a value are named here by hand; a new flag has to be added, or its
        // row expects FaultWord::valued.
        const bool flag = std::string(c.name) == "stale-reply" || std::string(c.name) == "held";
        EXPECT_EQ(fault_word(c.name), flag ? FaultWord::flag : FaultWord::valued) << c.name;
    }
}

// The reasons leave out the word itself, since each harness puts its own form in front, such as
// "--mute-after " on a command line. They are compared in full, so a change of wording in the
// parser must be made here too.
const char* const AFTER = "takes a number of vendor commands";
const char* const COMMAND_AT = "takes a vendor command counted from 1";
const char* const DELAY = "takes milliseconds, and after a colon the vendor command from 1";
const char* const FORGED = "takes the reply's bytes in hex, and after a colon the vendor command from 1";
const char* const COMMAND_BYTE = "takes a command byte from 0 to 0xff";
const char* const DRIVER = "takes a driver name of 1 to 255 characters other than usbfs";

// One refused word, with the whole reason expected for it.
struct BadCase {
    const char* name;
    std::string value;
    const char* reason;
};

// Counts are plain decimal digits: signs, spaces and 0x, which a lenient conversion would let
// through, are refused. So is 4294967296, one more than 32 bits hold. For unplug-after and
// mute-after the limit is one lower, because adding one to 4294967295 would wrap to 0, which means
// never. Hex bytes come in pairs, so 7f0 is half a byte short.
const BadCase bad_words[] = {
    {"fail-transfer", "0", "takes a bulk transfer counted from 1"},
    {"fail-transfer", "", "takes a bulk transfer counted from 1"},
    {"short-reply-at", "0", COMMAND_AT},
    {"no-reply-at", "-1", COMMAND_AT},
    {"no-reply-at", "+1", COMMAND_AT},
    {"no-reply-at", " 1", COMMAND_AT},
    {"no-reply-at", "1 ", COMMAND_AT},
    {"no-reply-at", "0x3", COMMAND_AT},
    {"empty-reply-at", "4294967296", COMMAND_AT},
    {"unplug-after", "1x", AFTER},
    {"unplug-after", "4294967295", AFTER},  // one past it would be no command at all
    {"mute-after", "-1", AFTER},
    {"mute-after", "4294967295", AFTER},
    {"stall-after", "x", AFTER},
    {"stall-after", "", AFTER},
    {"reply-delay", "2s", DELAY},
    {"reply-delay", "2000:", DELAY},
    {"reply-delay", "2000:0", DELAY},
    {"reply-delay", ":3", DELAY},
    {"reply-delay", "", DELAY},
    {"forged-reply", "7f01ff", FORGED},
    {"forged-reply", ":2", FORGED},
    {"forged-reply", "7f0:2", FORGED},
    {"forged-reply", "7g:2", FORGED},
    {"forged-reply", "0x7f:2", FORGED},
    {"forged-reply", "7f:0", FORGED},
    {"invalid-command", "0x100", COMMAND_BYTE},
    {"invalid-command", "x95", COMMAND_BYTE},
    {"invalid-command", "", COMMAND_BYTE},
    {"kernel-driver", "", DRIVER},
    {"kernel-driver", "usbfs", DRIVER},
    {"kernel-driver", std::string(256, 'd'), DRIVER},
    {"stale-reply", "yes", "takes no value"},
    {"held", "1", "takes no value"},
    {"unplug-at", "1", "is no fault"},
    {"--mute-after", "1", "is no fault"},  // the name comes without a command line's dashes
};

TEST(FaultOptions, RefusalsSayWhatTheWordTakes) {
    for (const BadCase& c : bad_words) {
        FaultOptions faults;
        std::string reason;
        EXPECT_FALSE(parse_fault(c.name, c.value, &faults, &reason)) << c.name << " '" << c.value << "'";
        EXPECT_EQ(reason, c.reason) << c.name << " '" << c.value << "'";
    }
    // fault_word must agree with parse_fault on what is no fault, because callers use it to decide
    // whether a value follows the word.
    EXPECT_EQ(fault_word("unplug-at"), FaultWord::unknown);
    EXPECT_EQ(fault_word("--held"), FaultWord::unknown);
}

// Given again, a command byte adds one more; a count is replaced.
TEST(FaultOptions, RepeatedWordsAddCommandsAndReplaceCounts) {
    // One object takes all the words here, unlike the tests above, since what is checked is how
    // later words meet earlier ones.
    FaultOptions faults;
    std::string reason;
    for (const char* value : {"0x95", "150"}) ASSERT_TRUE(parse_fault("invalid-command", value, &faults, &reason));
    for (const char* value : {"3", "5"}) ASSERT_TRUE(parse_fault("mute-after", value, &faults, &reason));
    ASSERT_TRUE(parse_fault("reply-delay", "2000:3", &faults, &reason));
    ASSERT_TRUE(parse_fault("reply-delay", "700", &faults, &reason));
    // The second mute-after wins, 5 giving 6, with nothing left of the first. The second
    // reply-delay replaces the pair as a whole: its missing command goes back to 0 instead of
    // keeping 3. The description has its own fixed order, so the command bytes come last though
    // they were given first.
    EXPECT_EQ(describe_faults(faults), "mute_from 6;reply_delay 700 at 0;invalid 149;invalid 150;");
}

TEST(FaultOptions, AHarnessPlaysTheWordsItLists) {
    constexpr std::string_view played[] = {"mute-after", "held"};
    EXPECT_TRUE(fault_among("held", played));
    // A real fault, but not one on this harness's list.
    EXPECT_FALSE(fault_among("stall-after", played));
    // Names match as a whole; the beginning of a listed word is not enough.
    EXPECT_FALSE(fault_among("hel", played));
}

// What a probe plays of the words it is given: the firmware's faults, and
// for stale-reply a reply still queued from an interrupted run.
TEST(FaultOptions, AProbeModelPlaysTheFirmwareFaultsAndTheStaleReply) {
    using Bytes = std::vector<uint8_t>;
    // The last row combines both kinds of fault, to show that neither keeps the other from being
    // played.
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> words;
        const char* firmware;  // describe_faults of the probe's own faults
        bool queued;           // a reply waits from the start
    } cases[] = {
        {"none", {}, "", false},
        {"stale", {{"stale-reply", ""}}, "", true},
        {"firmware", {{"mute-after", "3"}, {"invalid-command", "0x95"}}, "mute_from 4;invalid 149;", false},
        {"both", {{"stale-reply", ""}, {"unplug-after", "0"}}, "unplug_from 1;", true},
    };
    for (const auto& c : cases) {
        FaultOptions faults;
        std::string reason;
        // The words of a row gather in one object, as they would on one command line.
        for (const auto& [name, value] : c.words) ASSERT_TRUE(parse_fault(name, value, &faults, &reason)) << name;
        ProbeModel probe = probe_make(0);
        probe_play_faults(probe, faults);
        // describe_faults takes whole options, so the model's faults are put into fresh ones. The
        // other members stay at their defaults, which is why stale-reply, though given, must not
        // appear in the text.
        FaultOptions taken;
        taken.firmware = probe.faults;
        EXPECT_EQ(describe_faults(taken), c.firmware) << c.name;
        EXPECT_EQ(probe.reply_pending, c.queued) << c.name;
        // Both directions matter: the stale bytes are there when asked for, and without the word
        // the model starts with no reply at all.
        EXPECT_EQ(probe.pending_reply, c.queued ? Bytes({0x7F, 0x01, 0x95}) : Bytes()) << c.name;
        // The stale reply is the pending one, and no second reply waits behind it.
        EXPECT_TRUE(probe.later_replies.empty()) << c.name;
    }
}

// One speed for every harness; the firmware reads whole transfers exactly
// where a request can be longer than one packet.
TEST(UsbSpeed, PacketSizeAndFramingFollowTheSpeed) {
    // Framing changes between 64 and 512 bytes: at the two smaller packet sizes a request may span
    // packets and has to be gathered, at the two larger ones it fits into one.
    const struct {
        const char* text;
        UsbSpeed speed;
        uint16_t packet;
        bool whole_transfers;
    } cases[] = {
        {"low", UsbSpeed::low, 8, true},
        {"full", UsbSpeed::full, 64, true},
        {"high", UsbSpeed::high, 512, false},
        {"super", UsbSpeed::super, 1024, false},
    };
    for (const auto& c : cases) {
        UsbSpeed speed = UsbSpeed::low;
        EXPECT_TRUE(parse_usb_speed(c.text, &speed)) << c.text;
        EXPECT_EQ(speed, c.speed) << c.text;
        EXPECT_EQ(usb_bulk_packet_size(c.speed), c.packet) << c.text;
        // A new model for each row, so that no framing is carried over from the speed before.
        ProbeModel probe = probe_make(64);
        probe_set_speed(probe, c.speed);
        EXPECT_EQ(probe.framing.max_packet, c.packet) << c.text;
        EXPECT_EQ(probe.framing.whole_transfers, c.whole_transfers) << c.text;
    }
    UsbSpeed speed = UsbSpeed::full;
    // Names match exactly: a capital letter, a longer name that starts with a valid one, a number
    // and an empty text are all refused.
    for (const char* text : {"", "High", "super-plus", "480"}) EXPECT_FALSE(parse_usb_speed(text, &speed)) << text;
}

}  // namespace
