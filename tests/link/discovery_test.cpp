// Probe discovery over the fake platform: every failure row with its
// message, result and device handle, the walk over several probes, the
// exact SetupAPI and CreateFileW arguments, and that the device set and
// every local-heap block are released on every path.
#include <cstring>
#include <functional>

#include "link/hints.h"
#include "link/link.h"
#include "tests/support/fake_platform_fixture.h"

namespace {

// The GUID at the end of the path is only text here; the class a probe is found under is set by
// interface_class. Equal serials give equal paths, so a test can call this again to get the path
// it expects.
FakeProbeConfig probe_named(const wchar_t* serial) {
    FakeProbeConfig probe;
    probe.path = std::wstring(L"\\\\?\\usb#vid_1209&pid_da42#") + serial + L"#{cdb3b5ad-293b-4663-aa36-1aae46463776}";
    return probe;
}

// A probe search and what it printed.
struct Search {
    ProbeSearch result;
    std::string console;
};

// The caller owns the device, so the handle can still be examined after the search returns. The
// result is set inside the captured call, which lets one run give both the result and its output.
Search search(DeviceOwner& device) {
    Search s{ProbeSearch::failed, ""};
    s.console = console_of([&] { s.result = find_probe(PROBE_INTERFACE_GUID, nullptr, &device); });
    return s;
}

// One row. arrange runs inside the test body, not when the table is built, so each row sets up its
// own probes and faults just before its search. expected_output is the whole console text,
// compared exactly, down to whether the last line ends in a newline.
struct DiscoveryCase {
    const char* name;
    std::function<void()> arrange;
    std::string expected_output;
    ProbeSearch expected_result;
    bool device_opened;
    size_t sets_left = 0;  // a set whose release the platform refused stays held
};
void PrintTo(const DiscoveryCase& c, std::ostream* out) { *out << c.name; }

class Discovery : public FakePlatformTest, public testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, ReportsAndReleases) {
    const DiscoveryCase& c = GetParam();
    c.arrange();
    DeviceOwner device;
    const Search s = search(device);
    EXPECT_EQ(s.console, c.expected_output);
    EXPECT_EQ(s.result, c.expected_result);
    EXPECT_EQ(device.handle != INVALID_HANDLE_VALUE, c.device_opened);
    EXPECT_EQ(fake_open_device_sets(), c.sets_left) << "device information set not released";
    EXPECT_EQ(fake_local_blocks(), 0u) << "detail buffer or path copy not released";
    // The device is still in scope here, so a successful search must show exactly one open device,
    // and an unsuccessful one none.
    EXPECT_EQ(fake_open_devices(), c.device_opened ? 1u : 0u);
}

const FakeProbeConfig FIRST = probe_named(L"first01");
const FakeProbeConfig SECOND = probe_named(L"second2");

// In fake_fail_call the number after the name picks which call fails, and the last one is the
// error code. The detail query is made first for the size and then for the data, so 1 and 2 fail
// different steps; likewise LocalAlloc 1 is the detail buffer and 2 the path copy. The size query
// is expected to fail with ERROR_INSUFFICIENT_BUFFER, so code 87, and even 0, ends the search as
// failed. Error 259 is ERROR_NO_MORE_ITEMS, the normal end of a walk that found nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, Discovery,
    testing::Values(
        DiscoveryCase{"no_probe", [] {}, "Error 259.", ProbeSearch::none, false},
        DiscoveryCase{"one_probe", [] { fake_add_probe(FIRST); }, fake_path_line(FIRST), ProbeSearch::found, true},
        DiscoveryCase{"two_probes", [] { fake_add_probe(FIRST); fake_add_probe(SECOND); },
                      fake_path_line(FIRST) + fake_path_line(SECOND), ProbeSearch::found, true},
        DiscoveryCase{"class_query_fails",
                      [] { fake_add_probe(FIRST); fake_fail_call("SetupDiGetClassDevsW", 1, 13); },
                      "Error SetupDiGetClassDevs: 13.\n", ProbeSearch::none, false},
        DiscoveryCase{"interface_enumeration_fails",
                      [] { fake_add_probe(FIRST); fake_fail_call("SetupDiEnumDeviceInterfaces", 1, 87); },
                      "Error SetupDiEnumDeviceInterfaces: 87.\n", ProbeSearch::failed, false},
        DiscoveryCase{"size_query_other_error",
                      [] { fake_add_probe(FIRST); fake_fail_call("SetupDiGetDeviceInterfaceDetailW", 1, 87); },
                      "Error SetupDiEnumDeviceInterfaces: 87.\n", ProbeSearch::failed, false},
        DiscoveryCase{"size_query_succeeds",
                      [] { fake_add_probe(FIRST); fake_fail_call("SetupDiGetDeviceInterfaceDetailW", 1, 0); },
                      "Error SetupDiEnumDeviceInterfaces: 0.\n", ProbeSearch::failed, false},
        DiscoveryCase{"detail_allocation_fails",
                      [] { fake_add_probe(FIRST); fake_fail_call("LocalAlloc", 1, ERROR_NOT_ENOUGH_MEMORY); },
                      "Error allocating memory for the device detail buffer.\n", ProbeSearch::failed, false},
        DiscoveryCase{"detail_query_fails",
                      [] { fake_add_probe(FIRST); fake_fail_call("SetupDiGetDeviceInterfaceDetailW", 2, 1784); },
                      "Error SetupDiGetDeviceInterfaceDetail: 1784.\n", ProbeSearch::failed, false},
        DiscoveryCase{"path_allocation_fails",
                      [] { fake_add_probe(FIRST); fake_fail_call("LocalAlloc", 2, ERROR_NOT_ENOUGH_MEMORY); },
                      "Error allocating memory for the device path.\n", ProbeSearch::failed, false},
        DiscoveryCase{"open_access_denied",
                      [] {
                          // FIRST is shared by the other rows, so the refusal goes into a copy.
                          // The path is printed before the open is tried, which is why it precedes
                          // the error.
                          FakeProbeConfig denied = FIRST;
                          denied.open_error = ERROR_ACCESS_DENIED;
                          fake_add_probe(denied);
                      },
                      fake_path_line(FIRST) + "Error 5." + open_failure_end(ERROR_ACCESS_DENIED), ProbeSearch::failed, false},
        DiscoveryCase{"probe_gone_before_open",
                      [] { fake_add_probe(FIRST); fake_fail_call("CreateFileW", 1, ERROR_FILE_NOT_FOUND); },
                      fake_path_line(FIRST) + "Error 2.\n", ProbeSearch::failed, false},
        // The second device reports no more items: the first one's path was
        // already let go, so the walk ends holding nothing.
        DiscoveryCase{"second_device_has_no_interface",
                      [] {
                          fake_add_probe(FIRST);
                          fake_add_probe(SECOND);
                          // Each device is asked for its interface once, so the second call is the
                          // one for SECOND. The first probe's line is already printed by then, yet
                          // the result is none and nothing is opened.
                          fake_fail_call("SetupDiEnumDeviceInterfaces", 2, ERROR_NO_MORE_ITEMS);
                      },
                      fake_path_line(FIRST) + "Error 259.", ProbeSearch::none, false},
        // The set is only a snapshot: its refused release leaves the device found.
        DiscoveryCase{"release_of_set_fails",
                      [] { fake_add_probe(FIRST); fake_fail_call("SetupDiDestroyDeviceInfoList", 1, 6); },
                      fake_path_line(FIRST), ProbeSearch::found, true, 1}),
    testing::PrintToStringParamName());

class DiscoveryCalls : public FakePlatformTest {};

TEST_F(DiscoveryCalls, QueriesPresentInterfacesOfTheClassAndOpensOverlappedReadWrite) {
    fake_add_probe(FIRST);
    DeviceOwner device;
    ASSERT_EQ(search(device).result, ProbeSearch::found);

    const auto query = fake_calls_of("SetupDiGetClassDevsW");
    ASSERT_EQ(query.size(), 1u);
    // DIGCF_PRESENT (0x02) with DIGCF_DEVICEINTERFACE (0x10): only interfaces of devices now
    // plugged in.
    EXPECT_EQ(query[0].flags, 0x12u);
    EXPECT_EQ(std::memcmp(&query[0].interface_class, &FAKE_CMSIS_DAP_V2_CLASS, sizeof(GUID)), 0);

    const auto opens = fake_calls_of("CreateFileW");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, FIRST.path);
    EXPECT_EQ(opens[0].flags, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(opens[0].share, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(opens[0].disposition, static_cast<uint32_t>(OPEN_EXISTING));
    // WinUsb_Initialize needs a handle opened with this flag.
    EXPECT_EQ(opens[0].attributes, FILE_FLAG_OVERLAPPED);
}

TEST_F(DiscoveryCalls, OpensTheLastOfSeveralProbes) {
    fake_add_probe(FIRST);
    fake_add_probe(SECOND);
    fake_add_probe(probe_named(L"third03"));
    DeviceOwner device;
    ASSERT_EQ(search(device).result, ProbeSearch::found);
    const auto opens = fake_calls_of("CreateFileW");
    // One open, not three: the earlier probes are walked but never opened.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, probe_named(L"third03").path);
}

// A probe of another interface class is not walked at all.
TEST_F(DiscoveryCalls, IgnoresDevicesOfOtherInterfaceClasses) {
    FakeProbeConfig other = FIRST;
    // One flipped bit makes another class while the path keeps the old GUID text, so the match has
    // to come from the class and not from the path.
    other.interface_class.Data1 ^= 1;
    fake_add_probe(other);
    DeviceOwner device;
    const Search s = search(device);
    EXPECT_EQ(s.result, ProbeSearch::none);
    EXPECT_EQ(s.console, "Error 259.");
    EXPECT_EQ(fake_call_count("CreateFileW"), 0u);
}

}  // namespace
