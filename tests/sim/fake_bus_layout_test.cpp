// Bus layouts in process: probes among devices of other interface classes,
// as Windows lists them (a root hub, HID devices, WinUSB devices that are
// not probes, the HID half of a composite probe). The device job finds and
// uses only CMSIS-DAP v2 interfaces, and no other device receives anything.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fake_platform_fixture.h"
#include "tests/support/temp_dir.h"
#include "transfer/device_job.h"
#include "transfer/transfer.h"

namespace {

constexpr GUID HID_CLASS = {0x4D1E55B2u, 0xF16Fu, 0x11CFu, {0x88u, 0xCBu, 0x00u, 0x11u, 0x11u, 0x00u, 0x00u, 0x30u}};
constexpr GUID HUB_CLASS = {0xF18A0E88u, 0xC30Cu, 0x11D0u, {0x88u, 0x15u, 0x00u, 0xA0u, 0xC9u, 0x06u, 0xBEu, 0xD8u}};
constexpr GUID USB_DEVICE_CLASS = {0xA5DCBF10u, 0x6530u, 0x11D2u,
                                   {0x90u, 0x1Fu, 0x00u, 0xC0u, 0x4Fu, 0xB9u, 0x51u, 0xEDu}};
// The interface class a vendor's own WinUSB device registers.
constexpr GUID OTHER_WINUSB_CLASS = {0x3C6A3F52u, 0x70C4u, 0x4C5Eu,
                                     {0x9Au, 0x11u, 0x5Eu, 0x2Bu, 0x10u, 0xC0u, 0x7Du, 0x41u}};

struct Device {
    FakeProbeConfig config;
    bool probe;  // a CMSIS-DAP v2 interface
};

Device device(const wchar_t* path, const GUID& interface_class) {
    FakeProbeConfig config;
    config.path = path;
    config.interface_class = interface_class;
    return {config, false};
}

Device probe(const wchar_t* path, bool composite = false, bool stale_reply = false) {
    FakeProbeConfig config;
    config.path = path;
    config.stale_reply = stale_reply;
    if (composite) {  // bulk OUT, bulk IN, then the trace endpoint
        config.endpoints.push_back({UsbdPipeTypeBulk, 0x82, 0, 0});
    }
    return {config, true};
}

const Device ROOT_HUB = device(L"\\\\?\\usb#root_hub20#4&1b2c3d4e&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", HUB_CLASS);
const Device V1_PROBE = device(L"\\\\?\\hid#vid_1209&pid_0002#6&2a3b4c5d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                               HID_CLASS);
const Device V1_PROBE_DEVICE =
    device(L"\\\\?\\usb#vid_1209&pid_0002#dapsimv1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", USB_DEVICE_CLASS);
const Device LOOPBACK =
    device(L"\\\\?\\usb#vid_1209&pid_0003#dapsimlb#{3c6a3f52-70c4-4c5e-9a11-5e2b10c07d41}", OTHER_WINUSB_CLASS);
const Device PROBE_1 = probe(L"\\\\?\\usb#vid_1209&pid_0001#dapsim1001#{cdb3b5ad-293b-4663-aa36-1aae46463776}");
const Device PROBE_2 = probe(L"\\\\?\\usb#vid_1209&pid_0001#dapsim1002#{cdb3b5ad-293b-4663-aa36-1aae46463776}");
const Device STALE_PROBE_2 =
    probe(L"\\\\?\\usb#vid_1209&pid_0001#dapsim1002#{cdb3b5ad-293b-4663-aa36-1aae46463776}", false, true);
const Device COMPOSITE_HID =
    device(L"\\\\?\\hid#vid_1209&pid_0001&mi_00#7&3b4c5d6e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", HID_CLASS);
const Device COMPOSITE_V2 =
    probe(L"\\\\?\\usb#vid_1209&pid_0001&mi_01#7&3b4c5d6e&0&0001#{cdb3b5ad-293b-4663-aa36-1aae46463776}", true);

struct LayoutCase {
    const char* name;
    std::vector<Device> devices;  // in the order the device walk meets them
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

const LayoutCase layout_cases[] = {
    {"root_hub_only", {ROOT_HUB}},
    {"foreign_only", {ROOT_HUB, V1_PROBE, V1_PROBE_DEVICE, LOOPBACK}},
    {"probe_among_foreign", {ROOT_HUB, V1_PROBE, PROBE_1, LOOPBACK, V1_PROBE_DEVICE}},
    {"composite", {ROOT_HUB, COMPOSITE_HID, COMPOSITE_V2}},
    {"two_probes_among_foreign", {V1_PROBE, PROBE_1, ROOT_HUB, LOOPBACK, PROBE_2, V1_PROBE_DEVICE}},
    {"after_an_interrupted_run", {V1_PROBE, PROBE_1, LOOPBACK, STALE_PROBE_2}},
};

class FakeBusLayout : public FakePlatformTest, public testing::WithParamInterface<LayoutCase> {};

// Every v2 interface is named; the last one named takes the download.
TEST_P(FakeBusLayout, OnlyProbesAreFoundAndUsed) {
    const LayoutCase& c = GetParam();
    std::vector<size_t> numbers;
    std::string paths;
    size_t used = SIZE_MAX;
    for (const Device& d : c.devices) {
        numbers.push_back(fake_add_probe(d.config));
        if (!d.probe) continue;
        paths += path_line(console_path(d.config));
        used = numbers.back();
    }
    TempDir dir;
    const std::vector<uint8_t> image = random_bytes(300, 11);
    write_file(dir.file("image.bin"), image);

    const std::string output = console_of([&] { run_device_job(JobMode::download, dir.file("image.bin").c_str()); });

    if (used == SIZE_MAX) {
        EXPECT_EQ(output, "Error 259.Can not find cmsis dap device.\n");
    } else {
        EXPECT_EQ(output, paths + HIGH_SPEED_LINE + ENDPOINT_LINES + progress_lines(image.size()));
        EXPECT_EQ(probe_written_memory(fake_probe(used)), image);
    }
    for (size_t i = 0; i < c.devices.size(); ++i) {
        if (numbers[i] == used) continue;
        EXPECT_EQ(fake_probe(numbers[i]).transfers, 0u) << "device " << i << " received data";
    }
    expect_everything_released();
}

INSTANTIATE_TEST_SUITE_P(Layouts, FakeBusLayout, testing::ValuesIn(layout_cases),
                         testing::PrintToStringParamName());

}  // namespace
