// Choosing a probe by the user's word (DAPLOAD_PROBE) over the fake
// platform, with the two shapes Windows gives a probe: a single-function
// device, whose interface path holds its serial, and a function of a
// composite device, whose path holds a generated id while the serial is in
// the parent device's instance id. Only the chosen probe is opened, and
// without a word no instance id is read at all.
#include "link/link.h"
#include "link/probe_choice.h"
#include "tests/support/fake_platform_fixture.h"

namespace {

constexpr const wchar_t* CLASS_TAIL = L"#{cdb3b5ad-293b-4663-aa36-1aae46463776}";

FakeProbeConfig single(const std::wstring& id) {
    FakeProbeConfig probe;
    probe.path = L"\\\\?\\usb#vid_1209&pid_da42#" + id + CLASS_TAIL;
    return probe;
}

FakeProbeConfig composite(const std::wstring& generated, const std::wstring& serial) {
    FakeProbeConfig probe;
    probe.path = L"\\\\?\\usb#vid_1209&pid_da42&mi_01#" + generated + CLASS_TAIL;
    probe.parent_id = L"USB\\VID_1209&PID_DA42\\" + serial;
    return probe;
}

std::string path_of(const FakeProbeConfig& probe) {
    return std::string(probe.path.begin(), probe.path.end());
}

using ProbeChoiceTest = FakePlatformTest;

struct Picked {
    ProbeSearch result;
    std::string console;
    std::vector<std::wstring> opened;  // the paths CreateFileW was given
};

Picked pick(const char* word) {
    Picked picked{ProbeSearch::failed, "", {}};
    DeviceOwner device;
    picked.console = console_of([&] { picked.result = find_probe(PROBE_INTERFACE_GUID, word, &device); });
    for (const FakeCall& call : fake_calls_of("CreateFileW")) picked.opened.push_back(call.path);
    return picked;
}

TEST_F(ProbeChoiceTest, SerialComesFromThePathOrTheParentsInstanceId) {
    const FakeProbeConfig first = single(L"SIM0001");
    const FakeProbeConfig functions = composite(L"7&1a2b3c&0&0001", L"COMPOSITE9");
    const FakeProbeConfig nameless = single(L"5&2f3a4b&0&3");  // no serial: a generated id
    for (const FakeProbeConfig& probe : {first, functions, nameless}) fake_add_probe(probe);

    const struct {
        const char* word;
        ProbeSearch result;
        std::string console;
        std::vector<std::wstring> opened;
    } rows[] = {
        {"SIM0001", ProbeSearch::found, "Device path:  " + path_of(first) + "\n", {first.path}},
        {"COMPOSITE9", ProbeSearch::found, "Device path:  " + path_of(functions) + "\n", {functions.path}},
        {"5&2f3a4b&0&3", ProbeSearch::failed,
         "DAPLOAD_PROBE=5&2f3a4b&0&3 matches no probe present (by serial number, path or port):\n"
         "  serial SIM0001, path " + path_of(first) + "\n  serial COMPOSITE9, path " + path_of(functions) +
             "\n  no serial, path " + path_of(nameless) + "\n",
         {}},
        {"7&1a2b3c&0&0001", ProbeSearch::failed, "", {}},  // a composite function's own id is no serial
    };
    for (const auto& row : rows) {
        fake_clear_calls();
        const Picked picked = pick(row.word);
        EXPECT_EQ(picked.result, row.result) << row.word;
        if (!row.console.empty()) {
            EXPECT_EQ(picked.console, row.console) << row.word;
        }
        EXPECT_EQ(picked.opened, row.opened) << row.word << ": only the chosen probe is opened";
        EXPECT_EQ(fake_open_device_sets(), 0u);
        EXPECT_EQ(fake_local_blocks(), 0u);
    }
}

TEST_F(ProbeChoiceTest, EqualSerialsAreRefusedAndListedByPath) {
    const FakeProbeConfig a = single(L"CLONE");
    const FakeProbeConfig b = composite(L"7&9&0&0001", L"CLONE");
    fake_add_probe(a);
    fake_add_probe(b);
    const Picked picked = pick("CLONE");
    EXPECT_EQ(picked.result, ProbeSearch::failed);
    EXPECT_EQ(picked.console, "DAPLOAD_PROBE=CLONE matches 2 probes; choose one by its path:\n  path " + path_of(a) +
                                  "\n  path " + path_of(b) + "\n");
    EXPECT_TRUE(picked.opened.empty());
    // The path still tells them apart.
    fake_clear_calls();
    EXPECT_EQ(pick(path_of(b).c_str()).opened, std::vector<std::wstring>{b.path});
}

TEST_F(ProbeChoiceTest, WithoutAWordNoInstanceIdIsRead) {
    fake_add_probe(single(L"SIM0001"));
    fake_add_probe(composite(L"7&1&0&0001", L"SIM0002"));
    for (const char* word : {static_cast<const char*>(nullptr), ""}) {
        fake_clear_calls();
        const Picked picked = pick(word);
        EXPECT_EQ(picked.result, ProbeSearch::found);
        EXPECT_EQ(picked.opened.size(), 1u);
        EXPECT_TRUE(fake_calls_of("SetupDiGetDeviceInstanceIdW").empty());
        EXPECT_TRUE(fake_calls_of("CM_Get_Parent").empty());
    }
}

// Ids that cannot be read leave the probe without a serial; its path and
// the run go on.
TEST_F(ProbeChoiceTest, UnreadableIdsMeanNoSerial) {
    const FakeProbeConfig probe = composite(L"7&1&0&0001", L"SIM0002");
    fake_add_probe(probe);
    for (const char* failing : {"SetupDiGetDeviceInstanceIdW", "CM_Get_Parent", "CM_Get_Device_IDW"}) {
        fake_reset();
        fake_add_probe(probe);
        fake_fail_call(failing, 1, failing[0] == 'C' ? CR_NO_SUCH_DEVNODE : ERROR_INVALID_PARAMETER);
        const Picked by_serial = pick("SIM0002");
        EXPECT_EQ(by_serial.result, ProbeSearch::failed) << failing;
        EXPECT_NE(by_serial.console.find("  no serial, path "), std::string::npos) << failing << by_serial.console;
        EXPECT_TRUE(by_serial.opened.empty()) << failing;
    }
}

TEST(SerialOfInstanceId, LastPartUnlessGenerated) {
    const struct {
        const wchar_t* id;
        const char* serial;
    } rows[] = {
        {L"USB\\VID_1209&PID_DA42\\SIM0001", "SIM0001"},
        {L"USB\\VID_1209&PID_DA42\\5&2f3a4b&0&3", ""},
        {L"USB\\VID_1209&PID_DA42\\", ""},
        {L"USB", ""},
        {L"USB\\VID_1209&PID_DA42\\AbC-12.x", "AbC-12.x"},
    };
    for (const auto& row : rows) EXPECT_EQ(serial_of_instance_id(row.id), row.serial);
}

}  // namespace
