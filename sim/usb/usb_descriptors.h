// The USB face of the emulated probe: a CMSIS-DAP v2 device with one
// vendor-class interface (string "CMSIS-DAP v2 Interface") whose endpoints
// 0 and 1 are bulk OUT 0x01 and bulk IN 0x81.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/probe_model.h"  // UsbSpeed

inline constexpr uint8_t PROBE_OUT_ENDPOINT = 0x01;
inline constexpr uint8_t PROBE_IN_ENDPOINT = 0x81;
inline constexpr uint8_t PROBE_CONFIGURATION = 1;
inline constexpr uint8_t PROBE_INTERFACE = 0;
inline constexpr const char* PROBE_INTERFACE_STRING = "CMSIS-DAP v2 Interface";

std::vector<uint8_t> device_descriptor();
// The configuration descriptor with its interface and endpoint descriptors.
std::vector<uint8_t> configuration_descriptor(UsbSpeed speed);
// String descriptor `index` (0: the language list); nothing for an unknown index.
std::optional<std::vector<uint8_t>> string_descriptor(uint8_t index, unsigned probe_number);

// The value of the sysfs "speed" attribute, in Mbit/s as Linux writes it.
std::string sysfs_speed(UsbSpeed speed);
