// The standard CMSIS-DAP commands, answered as a probe with no target
// attached answers them. Part of the probe model; not for transports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/probe_model.h"

// Serves the standard command at request[0..length), length >= 1, and
// appends its answer to reply. Returns the bytes the command took; an
// unknown command takes its command byte only and gets DAP_Invalid (0xFF),
// as in a CMSIS-DAP firmware.
size_t serve_standard_command(ProbeModel& probe, const uint8_t* request, size_t length, std::vector<uint8_t>& reply);
