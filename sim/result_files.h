// What a harness leaves after a run: the command log and the target memory
// of the probe the run used.
#pragma once

#include <string>
#include <vector>

#include "sim/probe_model.h"

// The probe the run used: the one that logged the most vendor commands
// (those it lacks included), the first of equals; nullptr for no probes.
// A run that talks to one probe makes it that one, and of two runs on two
// probes, a download outweighs a stray command.
const ProbeModel* used_probe(const std::vector<const ProbeModel*>& probes);

// Each writes its file whole; an empty path asks for none, and no probe
// gives an empty file. False, with "cannot write PATH" in *error, when the
// file cannot be written.
// One line per vendor command (probe_log_line).
bool write_command_log(const std::string& path, const ProbeModel* probe, std::string* error);
// Target memory from PROBE_MEMORY_BASE up to the highest byte written.
bool write_memory(const std::string& path, const ProbeModel* probe, std::string* error);
