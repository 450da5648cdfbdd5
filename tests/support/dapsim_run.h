// A program run under dapsim with the probe's records kept: its command log
// (one line per vendor command) and the target memory it ends with, both
// read back once the run is over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

struct DapsimRun {
    ProcessResult result;
    std::string log;              // dapsim's --log text
    std::vector<uint8_t> memory;  // target memory up to the highest byte written
};

// DAPSIM... --log L --memory-out M -- PROGRAM...: dapsim is dapsim's path
// and options, possibly behind a wrapper (setpriv); the records are kept in
// a directory of their own, open to any user, outside the program's reach.
DapsimRun run_dapsim(std::vector<std::string> dapsim, const std::vector<std::string>& program,
                     double deadline_seconds, const std::string& working_directory = "");
// DAPSIM (dapsim's path) followed by its options: the first words of run_dapsim.
std::vector<std::string> dapsim_words(const std::string& dapsim, const std::vector<std::string>& options);
// The same with standard output's reader leaving after LINES lines (see
// run_process_reader_leaves).
DapsimRun run_dapsim_reader_leaves(std::vector<std::string> dapsim, const std::vector<std::string>& program,
                                   int lines, double deadline_seconds);
