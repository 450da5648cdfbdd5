// Control of the in-memory platform: link/platform.h in process, over the
// Win32 engine of sim/win32, for tests. Tests add probes, choose which
// calls fail with which Win32 error, run the real link and transfer code,
// then read back the record of calls and the counts of what is still held.
//
// The state is global because it models the platform's own global state
// (present devices, open handles, the local heap, the last-error value).
// GetLastError and SetLastError are the error channel itself: they are
// neither recorded nor failed. StringCchCopyW comes from
// link/posix/shell.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/platform.h"
#include "sim/probe_model.h"
#include "sim/win32/engine.h"

constexpr GUID fake_guid(const Win32Guid& guid) {
    GUID platform{guid.data1, guid.data2, guid.data3, {}};
    for (size_t i = 0; i < sizeof platform.Data4; ++i) platform.Data4[i] = guid.data4[i];
    return platform;
}

// The CMSIS-DAP v2 device interface class, the engine's own copy rather
// than the product's, so that a wrong constant there does not go unnoticed.
inline constexpr GUID FAKE_CMSIS_DAP_V2_CLASS = fake_guid(CMSIS_DAP_V2_CLASS);

// What SetupAPI returns for a record whose cbSize is wrong.
inline constexpr DWORD FAKE_ERROR_INVALID_USER_BUFFER = ERROR_INVALID_USER_BUFFER;

// Time runs on a virtual clock, in milliseconds from reset: a transfer that
// waits moves the clock instead of taking real time, so a test of a 60 s
// limit takes no real minute. A read waits for a late reply until its pipe's
// time-out; with no reply coming it waits the whole time-out and fails with
// FAKE_ERROR_NO_ANSWER (ERROR_SEM_TIMEOUT), the reply staying queued in the
// probe for a later read. A read with no time-out set would wait for ever on
// a real system: the fake moves the clock by FAKE_FOREVER_MS, then fails it
// the same way instead of hanging the test, so that the clock shows it.
inline constexpr DWORD FAKE_ERROR_NO_ANSWER = ERROR_SEM_TIMEOUT;
inline constexpr uint64_t FAKE_FOREVER_MS = 24ull * 60 * 60 * 1000;

// The speed the probe runs at on the bus. WinUSB reports it as 1 for full
// speed or lower and 3 for high speed or higher.
using FakeBusSpeed = UsbSpeed;

struct FakeProbeConfig {
    std::wstring path = L"\\\\?\\usb#vid_1209&pid_da42#sim0001#{cdb3b5ad-293b-4663-aa36-1aae46463776}";
    GUID interface_class = FAKE_CMSIS_DAP_V2_CLASS;
    FakeBusSpeed bus_speed = FakeBusSpeed::high;
    // Endpoints in index order; the default is bulk OUT 0x01, bulk IN 0x81.
    // A maximum packet size of 0 becomes the bus speed's (8, 64, 512, 1024).
    std::vector<WINUSB_PIPE_INFORMATION> endpoints = {
        {UsbdPipeTypeBulk, 0x01, 0, 0},
        {UsbdPipeTypeBulk, 0x81, 0, 0},
    };
    DWORD open_error = 0;  // CreateFileW of this path fails with it (e.g. 5 access denied)
    size_t memory_size = PROBE_MEMORY_DEFAULT_SIZE;
    bool stale_reply = false;  // the probe starts with a reply queued, as after an interrupted run
    // A function of a composite device (its path then holds a generated id,
    // \\?\usb#vid_1209&pid_da42&mi_01#7&1a2b&0&0001#{...}): the id of the
    // device it belongs to, USB\VID_1209&PID_DA42\SERIAL. Empty: a
    // single-function device, whose path holds its serial.
    std::wstring parent_id;
};

// One platform call as the code made it (sim/win32/calls.h).
using FakeCall = Win32Call;

// Back to nothing: no probes, no failures, no record, nothing held. Blocks
// still held from LocalAlloc are freed.
void fake_reset();

// Adds a present probe; returns its number (0, 1, ... in order added, the
// order the device walk sees them).
size_t fake_add_probe(const FakeProbeConfig& config = {});
ProbeModel& fake_probe(size_t number);

// The nth call (counted from 1 since reset) of the named platform function
// fails with error, without any other effect. every_later: that call and
// every later one fail. Error 0 makes a BOOL call report success without
// any effect or output (a size query that unexpectedly succeeds, a pipe
// transfer that moves 0 bytes); for the calls that return a handle or a
// block (SetupDiGetClassDevsW aside, which returns an empty set) it has no
// effect. An unknown function name aborts, so that a typing error cannot
// pass unseen.
void fake_fail_call(const char* function, unsigned nth, DWORD error, bool every_later = false);

// Runs action just before the nth call of the named function (e.g. to
// change an image file while a download runs).
void fake_on_call(const char* function, unsigned nth, std::function<void()> action);

// The record of calls since reset, oldest first. Recording can be turned
// off (benchmarks); calls are still counted.
const std::vector<FakeCall>& fake_calls();
std::vector<FakeCall> fake_calls_of(const char* function);
size_t fake_call_count(const char* function);
void fake_set_recording(bool on);
// Forgets the record (not the counts the nth-call failures use), e.g. after
// a test's own set-up calls.
void fake_clear_calls();

// The virtual clock: milliseconds since reset. Time passes only in waiting
// transfers and when a test lets it pass (between two runs, say).
uint64_t fake_now_ms();
void fake_advance_ms(uint64_t milliseconds);

// What is still held: open device handles, WinUSB interface handles,
// device information sets, and local-heap blocks.
size_t fake_open_devices();
size_t fake_open_interfaces();
size_t fake_open_device_sets();
size_t fake_local_blocks();
