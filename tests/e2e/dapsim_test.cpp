// The dapsim harness itself: its command line, and that it hands back the
// command's exit status, since scripts and tests depend on both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/usb/dapsim_options.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Words = std::vector<std::string>;

// One command line carries the options together, so a parser that consumes one word too many or
// too few after some option shifts the ones behind it and fails here. Options that take a value
// use the next word; flags such as --deny-access stand alone.
TEST(DapsimOptions, ReadsEveryOptionAndTheCommand) {
    std::string error;
    const auto options = parse_dapsim_options({"--probes", "3", "--speed", "full", "--deny-access", "--memory-in", "in",
                                               "--memory-out", "out", "--log", "log", "--unplug-after", "7",
                                               "--mute-after", "0", "--reply-delay", "2000:3",
                                               "--stale-reply", "--foreign", "--composite", "--invalid-command",
                                               "0x95", "--invalid-command", "150", "--",
                                               "dapload", "--probes", "image.bin"},
                                              &error);
    // The checks below dereference the result, so a refused command line has to end the test here,
    // with the parser's own message.
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->probes, 3u);
    EXPECT_EQ(options->speed, UsbSpeed::full);
    EXPECT_TRUE(options->deny_access);
    EXPECT_EQ(options->memory_in, "in");
    EXPECT_EQ(options->memory_out, "out");
    EXPECT_EQ(options->log, "log");
    const ProbeFaults& firmware = options->faults.firmware;
    // The option counts answers still given, the field names the first command affected, so the
    // parser adds one: 7 becomes 8, and 0 becomes 1. Zero in the field is thereby free to mean
    // that the fault is off.
    EXPECT_EQ(firmware.unplug_from, 8u) << "gone after 7 answers: from the eighth vendor command";
    EXPECT_EQ(firmware.mute_from, 1u) << "muted after 0 answers: from the first vendor command";
    // In "2000:3" the part before the colon is the delay in milliseconds and the part after it the
    // vendor command it applies to, counted from 1; "2000:0" is refused below.
    EXPECT_EQ(firmware.reply_delay_ms, 2000u);
    EXPECT_EQ(firmware.reply_delay_at, 3u);
    EXPECT_TRUE(options->faults.stale_reply);
    EXPECT_TRUE(options->foreign);
    EXPECT_TRUE(options->composite);
    // A repeated option adds to the list instead of replacing the earlier value, and numbers are
    // read in hexadecimal or decimal: 0x95 stays 0x95, 150 is 0x96.
    EXPECT_EQ(firmware.invalid_commands, (std::vector<uint8_t>{0x95, 0x96})) << "each given, in order";
    // The first "--" ends dapsim's options. The --probes after it belongs to the command and must
    // come through untouched, leaving the probe count at 3.
    EXPECT_EQ(options->command, (Words{"dapload", "--probes", "image.bin"}));
}

TEST(DapsimOptions, DefaultsToOneHighSpeedProbe) {
    std::string error;
    const auto options = parse_dapsim_options({"--", "true"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->probes, 1u);
    EXPECT_EQ(options->speed, UsbSpeed::high);
    EXPECT_FALSE(options->deny_access);
    // Zero means no fault, which differs from "--unplug-after 0": that one gives 1 and takes
    // effect at the first vendor command.
    EXPECT_EQ(options->faults.firmware.unplug_from, 0u);
    EXPECT_EQ(options->faults.firmware.mute_from, 0u);
    EXPECT_EQ(options->faults.firmware.reply_delay_ms, 0u);
    EXPECT_FALSE(options->faults.stale_reply || options->foreign || options->composite || options->help);
    EXPECT_TRUE(options->faults.firmware.invalid_commands.empty());
}

TEST(DapsimOptions, RefusesWhatItDoesNotKnow) {
    // Some rows sit on a limit. 4294967295 is the largest 32-bit number, and adding one in 32 bits
    // gives 0, which would turn the fault off. USB has 127 device addresses and the root hub takes
    // one, so 127 probes cannot fit; nor can 124 with --foreign, which adds four devices: 1 + 124
    // + 4 = 129. A usbfs driver name has room for 255 characters and its terminator, so 256 are
    // too many. "usbfs" is the name a program's claim goes by, not a kernel driver's, and 0x100
    // exceeds a command byte.
    const Words cases[] = {
        {},
        {"--"},
        {"true"},
        {"--probes", "--", "true"},
        {"--probes", "two", "--", "true"},
        {"--probes", "-1", "--", "true"},
        {"--probes", "127", "--", "true"},
        {"--speed", "super", "--", "true"},
        {"--unplug-after", "1x", "--", "true"},
        {"--mute-after", "-1", "--", "true"},
        {"--mute-after", "4294967295", "--", "true"},
        {"--reply-delay", "2s", "--", "true"},
        {"--reply-delay", "2000:", "--", "true"},
        {"--reply-delay", "2000:0", "--", "true"},
        {"--reply-delay", ":3", "--", "true"},
        {"--probes", "124", "--foreign", "--", "true"},
        {"--kernel-driver", "", "--", "true"},
        {"--kernel-driver", "usbfs", "--", "true"},
        {"--kernel-driver", std::string(256, 'd'), "--", "true"},
        {"--held", "--kernel-driver", "usbhid", "--", "true"},
        {"--invalid-command", "0x100", "--", "true"},
        {"--invalid-command", "x95", "--", "true"},
        {"--invalid-command", "--", "true"},
    };
    for (const Words& words : cases) {
        // A fresh string for each row, so that a message left by an earlier row cannot satisfy the
        // check that this one was explained.
        std::string error;
        EXPECT_FALSE(parse_dapsim_options(words, &error)) << testing::PrintToString(words);
        EXPECT_FALSE(error.empty());
    }
}

// What the user reads: usage on --help; a message naming what is wrong,
// then the usage, on a bad command line.
TEST(Dapsim, HelpAndMistakesAreAnswered) {
    // Help goes to standard output with status 0, mistakes to standard error with 125, and the
    // other stream must stay empty. In the second row "false" would exit with 1, so status 0 also
    // shows that --help wins over running the command. In the fourth the unknown option is
    // reported ahead of the absent command.
    const struct {
        Words arguments;
        int status;
        std::string output;
        std::string errors;
    } cases[] = {
        {{"--help"}, 0, DAPSIM_USAGE, ""},
        {{"--foreign", "--help", "--", "false"}, 0, DAPSIM_USAGE, ""},
        {{"--bogus", "--", "true"}, 125, "", std::string("dapsim: unknown option --bogus\n") + DAPSIM_USAGE},
        {{"--bogus"}, 125, "", std::string("dapsim: unknown option --bogus\n") + DAPSIM_USAGE},
        {{"--log"}, 125, "", std::string("dapsim: --log needs a value\n") + DAPSIM_USAGE},
        {{"--stall-after", "x", "--", "true"}, 125, "",
         std::string("dapsim: --stall-after takes a number of vendor commands\n") + DAPSIM_USAGE},
        {{"image.bin"}, 125, "", std::string("dapsim: unknown argument image.bin\n") + DAPSIM_USAGE},
    };
    for (const auto& c : cases) {
        Words words = {DAPSIM_BIN};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult result = run_process(words, 30);
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.arguments);
        EXPECT_EQ(result.output, c.output) << testing::PrintToString(c.arguments);
        EXPECT_EQ(result.errors, c.errors) << testing::PrintToString(c.arguments);
    }
}

TEST(Dapsim, ExitsWithTheCommandStatus) {
    // The statuses follow the shell's conventions: a command ended by a signal gives 128 plus the
    // signal number, so SIGTERM (15) gives 143, and a command that cannot be found gives 127.
    const struct {
        Words command;
        int status;
    } cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 7"}, 7},
        {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
        {{"/nonexistent/command"}, 127},
    };
    for (const auto& c : cases) {
        // The separator keeps words such as "-c" from being read as dapsim's own options.
        Words words = {DAPSIM_BIN, "--"};
        words.insert(words.end(), c.command.begin(), c.command.end());
        const ProcessResult result = run_process(words, 30);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, c.status) << c.command.front() << ": " << result.errors;
    }
}

// The command sees the emulated bus through the preload and the testbed.
TEST(Dapsim, CommandRunsWithTheEmulatedBus) {
    // The dollar sign reaches the inner sh unexpanded, so the value printed is the one in the
    // command's environment. In 1-2:1.0 the parts are bus 1, port 2, configuration 1, interface 0:
    // the second of the two probes.
    const ProcessResult result =
        run_process({DAPSIM_BIN, "--probes", "2", "--", "sh", "-c",
                     "echo \"$LD_PRELOAD\"; cat /sys/bus/usb/devices/1-2:1.0/interface"},
                    30);
    EXPECT_EQ(result.status, 0) << result.errors;
    // umockdev's preload last, the bind retry just before it.
    const std::string tail = "libdapsim_bind_retry.so:libumockdev-preload.so.0\nCMSIS-DAP v2 Interface\n";
    // The sizes are unsigned: with output shorter than the tail, the subtraction below would wrap
    // and substr would throw. Only the end is compared, as directories and other preloads may
    // stand before it.
    ASSERT_GE(result.output.size(), tail.size()) << result.output;
    EXPECT_EQ(result.output.substr(result.output.size() - tail.size()), tail);
}

TEST(Dapsim, MissingMemoryImageIsRefusedBeforeTheCommandRuns) {
    TempDir dir;
    const ProcessResult result =
        run_process({DAPSIM_BIN, "--memory-in", dir.file("missing.bin"), "--", "sh", "-c", "echo ran"}, 30);
    EXPECT_EQ(result.status, 125);
    // The command would have printed "ran", so empty output proves that it was never started.
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find("missing.bin"), std::string::npos) << result.errors;
}

bool installed(const char* program) {
    // "command -v" exits with 0 when the shell can find the program. The name is pasted into shell
    // text, so pass a plain word without spaces or shell characters.
    return run_process({"sh", "-c", std::string("command -v ") + program}, 30).status == 0;
}

// Text that a tool printed, or the whole text when it is missing.
void expect_line(const std::string& text, const std::string& line) {
    // The added newline pins the end of the line, so a longer line that merely begins with the
    // wanted text does not match. The start is not pinned.
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << "no line \"" << line << "\" in:\n" << text;
}

// The tools that read sysfs show the emulated bus as they show a real one:
// the root hub with its ports and driver, each device and interface with
// its class, strings and endpoint folders.
TEST(Dapsim, UsbToolsSeeTheBusAsLinuxPublishesIt) {
    if (!installed("usb-devices") || !installed("lsusb")) GTEST_SKIP() << "usbutils is not installed";
    const Words bus = {DAPSIM_BIN, "--foreign", "--composite", "--"};
    Words usb_devices = bus;
    usb_devices.push_back("usb-devices");
    const ProcessResult devices = run_process(usb_devices, 30);
    ASSERT_EQ(devices.status, 0) << devices.errors;
    const std::string& d = devices.output;
    expect_line(d, "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480 MxCh= 4");
    expect_line(d, "P:  Vendor=1d6b ProdID=0002 Rev=06.01");
    expect_line(d, "I:  If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub");
    // At high speed an interrupt interval is a power of two of 125 microsecond microframes: 2048
    // of them make the 256 ms shown.
    expect_line(d, "E:  Ad=81(I) Atr=03(Int.) MxPS=   4 Ivl=256ms");
    expect_line(d, "P:  Vendor=1209 ProdID=0001 Rev=01.00");
    expect_line(d, "S:  Product=dapsim CMSIS-DAP probe");
    expect_line(d, "S:  SerialNumber=DAPSIM1001");
    expect_line(d, "C:  #Ifs= 2 Cfg#= 1 Atr=80 MxPwr=100mA");
    expect_line(d, "I:  If#= 0 Alt= 0 #EPs= 2 Cls=03(HID  ) Sub=00 Prot=00 Driver=(none)");
    expect_line(d, "I:  If#= 1 Alt= 0 #EPs= 3 Cls=ff(vend.) Sub=00 Prot=00 Driver=(none)");
    expect_line(d, "E:  Ad=82(I) Atr=02(Bulk) MxPS= 512 Ivl=0ms");
    expect_line(d, "I:  If#= 2 Alt= 0 #EPs= 2 Cls=0a(data ) Sub=00 Prot=00 Driver=(none)");
    expect_line(d, "S:  Product=dapsim USB 2.0 hub");
    // Level 2 with parent 5 places this device behind the foreign hub, not on a root port.
    expect_line(d, "T:  Bus=01 Lev=02 Prnt=05 Port=00 Cnt=01 Dev#=  6 Spd=480 MxCh= 0");
    expect_line(d, "S:  Product=dapsim unnamed bulk device");

    Words tree = bus;
    tree.insert(tree.end(), {"lsusb", "-t"});
    const ProcessResult lsusb = run_process(tree, 30);
    ASSERT_EQ(lsusb.status, 0) << lsusb.errors;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the output begins with the root hub's line.
    EXPECT_EQ(lsusb.output.rfind("/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n", 0), 0u)
        << lsusb.output;
    // The indentation in the last entry is part of the check: it shows device 6 nested under the
    // hub on port 4.
    for (const char* port : {"Port 1: Dev 2, If 2", "Port 2: Dev 3, If 1", "Port 4: Dev 5, If 0, Class=, Driver=hub/1p",
                             "        |__ Port 1: Dev 6, If 0"}) {
        EXPECT_NE(lsusb.output.find(port), std::string::npos) << port << " in\n" << lsusb.output;
    }
}

// A high-speed device tells how it would run at full speed (its device
// qualifier); a full-speed device has none and stalls the request.
TEST(Dapsim, OnlyAHighSpeedProbeHasADeviceQualifier) {
    if (!installed("lsusb")) GTEST_SKIP() << "usbutils is not installed";
    for (const char* speed : {"high", "full"}) {
        const ProcessResult result =
            run_process({DAPSIM_BIN, "--speed", speed, "--", "lsusb", "-v", "-d", "1209:0001"}, 30);
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_NE(result.output.find("iInterface              4 CMSIS-DAP v2 Interface"), std::string::npos)
            << result.output;
        const bool qualifier = result.output.find("Device Qualifier (for other device speed):") != std::string::npos;
        // Comparing the two truths checks both directions: the qualifier must appear at high speed
        // and must be absent at full speed.
        EXPECT_EQ(qualifier, std::string(speed) == "high") << speed;
    }
}

// The root hub answers as Linux's do: its hub descriptor, each port with
// its device connected at the bus speed, self-powered, no device qualifier.
TEST(Dapsim, RootHubAnswersAsAHub) {
    if (!installed("lsusb")) GTEST_SKIP() << "usbutils is not installed";
    // The port status is a sum of bits: connect 0x001, enable 0x002, power 0x100 and high speed
    // 0x400 give 0x0503. Without the high-speed bit, 0x0103 is left for a full-speed probe.
    const struct {
        const char* speed;
        const char* port;
    } cases[] = {
        {"high", "   Port 2: 0000.0503 highspeed power enable connect"},
        {"full", "   Port 2: 0000.0103 power enable connect"},
    };
    for (const auto& c : cases) {
        const ProcessResult result =
            run_process({DAPSIM_BIN, "--probes", "2", "--speed", c.speed, "--", "lsusb", "-v", "-d", "1d6b:0002"}, 30);
        EXPECT_EQ(result.status, 0) << result.errors;
        expect_line(result.output, "  nNbrPorts             2");
        expect_line(result.output, c.port);
        expect_line(result.output, "  Self Powered");
        EXPECT_EQ(result.output.find("Device Qualifier"), std::string::npos) << result.output;
    }
}

// Data sent to a device that is not a probe fails the run, whatever the
// command's own status: here a bulk write to the vendor bulk device.
TEST(Dapsim, DataToAForeignDeviceFailsTheRun) {
    if (!installed("python3")) GTEST_SKIP() << "python3 is needed to drive libusb directly";
    // ctypes takes a C function's result for an int unless told otherwise, which would cut a
    // 64-bit handle short; hence the restype line. The transfer's result is not looked at, so the
    // script itself ends with 0 once the device is open.
    const char* script =
        "import ctypes\n"
        "usb = ctypes.CDLL('libusb-1.0.so.0')\n"
        "usb.libusb_open_device_with_vid_pid.restype = ctypes.c_void_p\n"
        "usb.libusb_init(None)\n"
        "handle = ctypes.c_void_p(usb.libusb_open_device_with_vid_pid(None, 0x1209, 0x0003))\n"
        "assert handle.value\n"
        "usb.libusb_claim_interface(handle, 0)\n"
        "sent = ctypes.c_int()\n"
        "usb.libusb_bulk_transfer(handle, 0x01, ctypes.create_string_buffer(4), 4, ctypes.byref(sent), 1000)\n";
    const ProcessResult result = run_process({DAPSIM_BIN, "--foreign", "--", "python3", "-c", script}, 30);
    // Python's own status would be 0; 125 shows that dapsim's verdict replaces the command's.
    EXPECT_EQ(result.status, 125);
    EXPECT_EQ(result.errors, "dapsim: 1 data transfers went to a device or interface that is not a probe's\n");
}

// The v2 interface's driver as libusb sees it: a kernel driver is active
// and makes the plain claim busy until it is detached, and it is bound
// again at release; another program's claim stays busy whatever the claim
// detaches. A driver left detached fails the run.
TEST(Dapsim, InterfaceDriversAnswerLibusbAsUsbfsDoes) {
    if (!installed("python3")) GTEST_SKIP() << "python3 is needed to drive libusb directly";
    const std::string open_probe =
        "import ctypes\n"
        "usb = ctypes.CDLL('libusb-1.0.so.0')\n"
        "usb.libusb_open_device_with_vid_pid.restype = ctypes.c_void_p\n"
        "usb.libusb_init(None)\n"
        "handle = ctypes.c_void_p(usb.libusb_open_device_with_vid_pid(None, 0x1209, 0x0001))\n"
        "assert handle.value\n";
    // Driver active; plain claim; claim with auto-detach; active while
    // claimed; active after the release.
    const std::string claim_and_release =
        open_probe +
        "print(usb.libusb_kernel_driver_active(handle, 0), usb.libusb_claim_interface(handle, 0), end=' ')\n"
        "usb.libusb_set_auto_detach_kernel_driver(handle, 1)\n"
        "print(usb.libusb_claim_interface(handle, 0), usb.libusb_kernel_driver_active(handle, 0), end=' ')\n"
        "usb.libusb_release_interface(handle, 0)\n"
        "print(usb.libusb_kernel_driver_active(handle, 0))\n";
    // The printed 0 is libusb's success. The script then ends without attaching the driver again,
    // which is what the last row below expects dapsim to report.
    const std::string detach_only = open_probe + "print(usb.libusb_detach_kernel_driver(handle, 0))\n";
    // The outputs list the script's five answers in order; -6 is libusb's "busy". With a kernel
    // driver, "1 -6 0 0 1" reads: active, plain claim busy, claim with auto-detach succeeds, not
    // active while claimed, active again after release. With --held the first answer is 0, because
    // libusb does not count a usbfs claim as a kernel driver, and both claims stay busy.
    const struct {
        Words options;
        const std::string& script;
        int status;
        std::string output;
        std::string errors;
    } cases[] = {
        {{}, claim_and_release, 0, "0 0 0 0 0\n", ""},
        {{"--kernel-driver", "dapsim_vendor"}, claim_and_release, 0, "1 -6 0 0 1\n", ""},
        {{"--held"}, claim_and_release, 0, "0 -6 -6 0 0\n", ""},
        {{"--kernel-driver", "dapsim_vendor"}, detach_only, 125, "0\n",
         "dapsim: kernel driver dapsim_vendor was left detached from probe 1\n"},
    };
    for (const auto& c : cases) {
        Words words = {DAPSIM_BIN};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), {"--", "python3", "-c", c.script});
        const ProcessResult result = run_process(words, 30);
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.options);
        EXPECT_EQ(result.output, c.output) << testing::PrintToString(c.options);
        EXPECT_EQ(result.errors, c.errors) << testing::PrintToString(c.options);
    }
}

}  // namespace
