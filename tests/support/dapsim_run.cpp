/*
 * Builds the command line for a run under dapsim, runs it and collects what it left behind. Both
 * public runners funnel into one helper, with a negative line count meaning that the reader stays
 * to the end. The helper reads the two record files back only after the process has been waited
 * for.
 */
#include "tests/support/dapsim_run.h"

#include <filesystem>
#include <utility>

#include "tests/support/temp_dir.h"

namespace {

DapsimRun run_with_records(std::vector<std::string> dapsim, const std::vector<std::string>& program,
                           double deadline_seconds, const std::string& working_directory, int reader_lines) {
    TempDir records;
    // The mode is widened, not replaced, so that a wrapper that switches user still lets dapsim
    // create its files here.
    std::filesystem::permissions(records.path, std::filesystem::perms::all, std::filesystem::perm_options::add);
    const std::string log = records.file("commands.log");
    const std::string memory = records.file("memory.bin");
    // The closing "--" keeps the program's own options from being taken as dapsim's.
    dapsim.insert(dapsim.end(), {"--log", log, "--memory-out", memory, "--"});
    dapsim.insert(dapsim.end(), program.begin(), program.end());

    DapsimRun run;
    // Zero counts as a reader that leaves, before the program even starts.
    run.result = reader_lines < 0 ? run_process(dapsim, deadline_seconds, working_directory)
                                  : run_process_reader_leaves(dapsim, reader_lines, deadline_seconds, working_directory);
    run.log = read_text_file(log);
    run.memory = read_file(memory);
    return run;
}

}  // namespace

DapsimRun run_dapsim(std::vector<std::string> dapsim, const std::vector<std::string>& program,
                     double deadline_seconds, const std::string& working_directory) {
    return run_with_records(std::move(dapsim), program, deadline_seconds, working_directory, -1);
}

DapsimRun run_dapsim_reader_leaves(std::vector<std::string> dapsim, const std::vector<std::string>& program,
                                   int lines, double deadline_seconds) {
    return run_with_records(std::move(dapsim), program, deadline_seconds, "", lines);
}

std::vector<std::string> dapsim_words(const std::string& dapsim, const std::vector<std::string>& options) {
    std::vector<std::string> words = {dapsim};
    words.insert(words.end(), options.begin(), options.end());
    return words;
}
