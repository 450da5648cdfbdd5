// Runs a program as the end-to-end tests need it, started as a user's shell
// starts it (default signal actions, nothing blocked): standard input not a
// terminal, standard output captured, and a deadline after which the whole
// process group is killed, so that a hanging program fails its test
// instead of stalling the suite.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    std::string output;  // standard output
    std::string errors;  // standard error
    int status = -1;     // exit status, or 128 + signal
    bool timed_out = false;
    double seconds = 0;  // wall-clock time until the process ended
};

ProcessResult run_process(const std::vector<std::string>& command, double deadline_seconds,
                          const std::string& working_directory = "");

// The same, but standard output's reader leaves early, as `| head -n LINES`
// does: it closes its end of the pipe once it has read LINES line feeds
// (0: before the program starts). output holds what it read.
ProcessResult run_process_reader_leaves(const std::vector<std::string>& command, int lines, double deadline_seconds,
                                        const std::string& working_directory = "");
