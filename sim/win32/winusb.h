// WinUSB over the engine's probes, in the caller's own record types: the
// queries, and the bulk transfers around the engine's core (engine.h).
#pragma once

#include <cstring>

#include "sim/win32/engine.h"

// DEVICE_SPEED gives one byte: 1 for full speed or lower, 3 for high speed
// or higher. The length is set to 1 on success and on a buffer too small.
template <typename Length>
uint32_t engine_query_device_information(Win32Engine& engine, uintptr_t iface, uint32_t type, Length* length,
                                         void* buffer) {
    const EngineProbe* probe = engine_live_probe(engine, iface);
    if (probe == nullptr) return w32::invalid_handle;
    if (length == nullptr || buffer == nullptr || type != DEVICE_SPEED_INFORMATION) return w32::invalid_parameter;
    const bool too_small = *length < 1;
    *length = 1;
    if (too_small) return w32::insufficient_buffer;
    const UsbSpeed speed = probe->setup.speed;
    *static_cast<uint8_t*>(buffer) = speed == UsbSpeed::high || speed == UsbSpeed::super ? 3 : 1;
    return w32::success;
}

// The interface descriptor's 9 bytes, as the device sends them: a
// vendor-class interface with the probe's endpoints.
template <typename Descriptor>
uint32_t engine_query_interface_settings(Win32Engine& engine, uintptr_t iface, uint8_t alternate,
                                         Descriptor* descriptor) {
    static_assert(sizeof(Descriptor) == 9);
    const EngineProbe* probe = engine_live_probe(engine, iface);
    if (probe == nullptr) return w32::invalid_handle;
    if (descriptor == nullptr) return w32::invalid_parameter;
    if (alternate != 0) return w32::no_more_items;
    const uint8_t bytes[9] = {9, 0x04, 0, 0, static_cast<uint8_t>(probe->setup.pipes.size()), 0xFF, 0, 0, 0};
    std::memcpy(descriptor, bytes, sizeof bytes);
    return w32::success;
}

template <typename Pipe>
uint32_t engine_query_pipe_information(Win32Engine& engine, uintptr_t iface, uint8_t alternate, uint8_t index,
                                       Pipe* pipe) {
    const EngineProbe* probe = engine_live_probe(engine, iface);
    if (probe == nullptr) return w32::invalid_handle;
    if (pipe == nullptr) return w32::invalid_parameter;
    if (alternate != 0 || index >= probe->setup.pipes.size()) return w32::no_more_items;
    const PipeInfo& info = probe->setup.pipes[index];
    pipe->PipeType = static_cast<decltype(pipe->PipeType)>(info.type);
    pipe->PipeId = info.id;
    pipe->MaximumPacketSize = info.max_packet;
    pipe->Interval = info.interval;
    return w32::success;
}

// *transferred is set to the bytes moved.
template <typename Count>
uint32_t engine_write_pipe(Win32Engine& engine, uintptr_t iface, uint8_t pipe, uint8_t* buffer, uint32_t length,
                           Count* transferred, const void* overlapped, TransferNote* note) {
    const uint32_t error =
        engine_write(engine, {iface, pipe, buffer, length, transferred != nullptr, overlapped != nullptr}, note);
    if (transferred != nullptr) *transferred = note->done;
    return error;
}

// wait(ms) waits that long on the adapter's clock (ENGINE_FOREVER: for
// ever) and moves the engine's now_ms on with it.
template <typename Count, typename Wait>
uint32_t engine_read_pipe(Win32Engine& engine, uintptr_t iface, uint8_t pipe, uint8_t* buffer, uint32_t length,
                          Count* transferred, const void* overlapped, TransferNote* note, Wait wait) {
    const Transfer transfer{iface, pipe, buffer, length, transferred != nullptr, overlapped != nullptr};
    ReadWait waiting;
    uint32_t error = engine_read_begin(engine, transfer, &waiting, note);
    if (error == w32::success) {
        wait(waiting.wait_ms);
        error = engine_read_end(engine, transfer, waiting, note);
    }
    if (transferred != nullptr) *transferred = note->done;
    return error;
}
