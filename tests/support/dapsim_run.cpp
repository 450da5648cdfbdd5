/*
 * Puts dapsim's record options and the program behind the given command line, runs it, then reads
 * both records back while their directory is still in scope.
 */
#include "tests/support/dapsim_run.h"

#include <filesystem>

#include "tests/support/temp_dir.h"

DapsimRun run_dapsim(std::vector<std::string> dapsim, const std::vector<std::string>& program,
                     double deadline_seconds, const std::string& working_directory) {
    TempDir records;
    // A wrapper may switch dapsim to another user, who must still create files here.
    std::filesystem::permissions(records.path, std::filesystem::perms::all, std::filesystem::perm_options::add);
    const std::string log = records.file("commands.log");
    const std::string memory = records.file("memory.bin");
    dapsim.insert(dapsim.end(), {"--log", log, "--memory-out", memory, "--"});
    dapsim.insert(dapsim.end(), program.begin(), program.end());

    DapsimRun run;
    run.result = run_process(dapsim, deadline_seconds, working_directory);
    run.log = read_text_file(log);
    run.memory = read_file(memory);
    return run;
}
