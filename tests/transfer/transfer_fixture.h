// A fixture with one fake probe whose link is open: the real exchanges and
// procedures run against it down to the fake WinUSB pipes and the probe
// model. Set-up calls are left out of the call record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fake_platform_fixture.h"
#include "tests/support/temp_dir.h"
#include "transfer/transfer.h"

class TransferTest : public FakePlatformTest {
protected:
    void SetUp() override;
    void TearDown() override;

    ProbeModel& probe() { return fake_probe(0); }

    // The model's log, one line per vendor command ("write 0x1b040000 128").
    std::vector<std::string> log_lines();
    // Fills target memory from LOAD_ADDRESS with these bytes.
    void fill_memory(const std::vector<uint8_t>& bytes);

    TempDir dir;
    WINUSB_INTERFACE_HANDLE iface = nullptr;
    HANDLE device = nullptr;
    PipePair pipes{0x81, 0x01};
};

std::string hex_address(uint32_t address);
