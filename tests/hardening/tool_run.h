// Runs the real programs for the hardening tests: dapload on its own, or
// under dapsim with its log and target memory collected, optionally as an
// unprivileged user (so that file permissions bind even when the tests run
// as root) or with a small file-size limit (a full disk).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/dapsim_run.h"
#include "tests/support/temp_dir.h"

struct RunLimits {
    bool unprivileged = false;  // as nobody (setpriv) when running as root
    bool full_disk = false;     // files stop growing at FULL_DISK_BYTES
};
inline constexpr uint64_t FULL_DISK_BYTES = 64 * 512;

// Whether runs can be made unprivileged here (as root that needs setpriv);
// if not, *reason says why.
bool can_run_unprivileged(std::string* reason);

// Makes dir usable by the unprivileged user and copies the programs into
// it, since the build tree may be out of that user's reach.
void prepare_unprivileged(const TempDir& dir);

// dapload WORDS...
ProcessResult run_dapload(const TempDir& dir, const std::vector<std::string>& words, RunLimits limits = {});

// dapsim [OPTIONS] --log --memory-out -- PROGRAM WORDS...; program is
// dapload, or the read-back entry when read_back is set.
DapsimRun run_under_dapsim(const TempDir& dir, const std::vector<std::string>& options,
                        const std::vector<std::string>& words, RunLimits limits = {}, bool read_back = false);

// The lines dapload prints for one high-speed probe before the transfer.
extern const std::string LINK_LINES;
