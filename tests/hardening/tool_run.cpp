/*
 * Builds the command lines of the programs under test and runs them in the test's directory under
 * one deadline. Each command is a program path followed by the caller's words, wrapped in setpriv
 * or a shell as the limits ask. As root, prepare_unprivileged has to come before an unprivileged
 * run, because the path then names a copy in that directory.
 */
#include "tests/hardening/tool_run.h"

#include "tests/support/transcript.h"

#include <filesystem>

#include <unistd.h>

namespace {

constexpr double DEADLINE_SECONDS = 60;

bool setpriv_exists() {
    return access("/usr/bin/setpriv", X_OK) == 0 || access("/bin/setpriv", X_OK) == 0;
}

std::string program_path(const TempDir& dir, const char* built, const char* name, const RunLimits& limits) {
    // This condition has to agree with the one in limited: the copy is needed just when setpriv
    // drops root.
    return limits.unprivileged && geteuid() == 0 ? dir.file(name) : std::string(built);
}

// The wrappers that put the limits in place, then the command.
std::vector<std::string> limited(const RunLimits& limits, std::vector<std::string> command) {
    std::vector<std::string> words;
    // setpriv goes outermost, so the shell and the command after it both run as user 65534.
    if (limits.unprivileged && geteuid() == 0) {
        words = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    if (limits.full_disk) {
        // ulimit -f counts 512-byte blocks in sh; an ignored SIGXFSZ stays
        // ignored across exec, so writes fail with EFBIG instead of killing.
        const std::string blocks = std::to_string(FULL_DISK_BYTES / 512);
        // The last sh becomes $0, which leaves the command's words, unsplit, as "$@". The limit
        // comes to 32768 / 512 = 64 blocks.
        words.insert(words.end(), {"sh", "-c", "ulimit -f " + blocks + "; trap '' XFSZ; exec \"$@\"", "sh"});
    }
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

}  // namespace

const std::string LINK_LINES = link_lines("1-1:1.0");

bool can_run_unprivileged(std::string* reason) {
    // Permissions already bind a user other than root, so nothing has to be dropped.
    if (geteuid() != 0) return true;
    if (setpriv_exists()) return true;
    *reason = "running as root without setpriv: root reads and writes whatever the permissions say";
    return false;
}

void prepare_unprivileged(const TempDir& dir) {
    namespace fs = std::filesystem;
    // Opens the directory to everyone, so that user 65534 can create output files in it.
    fs::permissions(dir.path, fs::perms::all, fs::perm_options::add);
    if (geteuid() != 0) return;
    for (const auto& [built, name] : {std::pair{DAPLOAD_BIN, "dapload"}, std::pair{DAPSIM_BIN, "dapsim"},
                                      std::pair{READBACK_BIN, "readback"}}) {
        fs::copy_file(built, dir.path / name, fs::copy_options::overwrite_existing);
    }
}

ProcessResult run_dapload(const TempDir& dir, const std::vector<std::string>& words, RunLimits limits) {
    std::vector<std::string> command = {program_path(dir, DAPLOAD_BIN, "dapload", limits)};
    command.insert(command.end(), words.begin(), words.end());
    return run_process(limited(limits, command), DEADLINE_SECONDS, dir.path.string());
}

DapsimRun run_under_dapsim(const TempDir& dir, const std::vector<std::string>& options,
                           const std::vector<std::string>& words, RunLimits limits, bool read_back) {
    // The file-size limit binds the program only, not dapsim's own records.
    std::vector<std::string> program = {read_back ? program_path(dir, READBACK_BIN, "readback", limits)
                                                  : program_path(dir, DAPLOAD_BIN, "dapload", limits)};
    program.insert(program.end(), words.begin(), words.end());

    std::vector<std::string> dapsim = {program_path(dir, DAPSIM_BIN, "dapsim", limits)};
    dapsim.insert(dapsim.end(), options.begin(), options.end());
    // Only dapsim gets setpriv; the program it starts inherits the user.
    return run_dapsim(limited({limits.unprivileged, false}, dapsim), limited({false, limits.full_disk}, program),
                      DEADLINE_SECONDS, dir.path.string());
}
