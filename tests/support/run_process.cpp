/*
 * Runs a command in a child process and gathers its output, errors, exit status and duration. One
 * poll loop reads both pipes, so a child that fills one cannot block while the parent waits on the
 * other. The loop ends when both pipes are done or the deadline kills the child's process group;
 * the child is then reaped.
 */
#include "tests/support/run_process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/harness/default_signals.h"

namespace {

// Makes one read per call, after poll reported the descriptor. An interrupted read leaves the pipe
// open for the next round; end of file or another error ends it.
void drain(int fd, std::string* into, bool* open) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        *open = false;
    }
}

[[noreturn]] void exec_child(const std::vector<std::string>& command, const std::string& directory, int out, int err) {
    setpgid(0, 0);
    restore_default_signals();
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Standard error is already the pipe, so this text lands in the result's errors. _exit then
    // skips flushing stdio buffers copied from the parent.
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// The reader of standard output leaves once it has seen this many line
// feeds; before the program starts at 0, never when negative.
ProcessResult run(const std::vector<std::string>& command, double deadline_seconds,
                  const std::string& working_directory, int reader_lines) {
    using clock = std::chrono::steady_clock;
    ProcessResult result;
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return result;
    bool out_open = true;
    bool reader_left = false;
    if (reader_lines == 0) {
        close(out[0]);  // no reader anywhere: every write fails
        out_open = false;
        reader_left = true;
    }
    const auto start = clock::now();
    const pid_t child = fork();
    if (child == 0) exec_child(command, working_directory, out[1], err[1]);
    // The parent must drop its write ends, or the pipes would never reach end of file.
    close(out[1]);
    close(err[1]);
    if (child < 0) {
        if (!reader_left) close(out[0]);
        close(err[0]);
        return result;
    }
    // Set on both sides of the fork, so the group exists whichever process runs first; the kill
    // below depends on it.
    setpgid(child, child);

    const auto deadline = start + std::chrono::duration<double>(deadline_seconds);
    bool err_open = true;
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            result.timed_out = true;
            kill(-child, SIGKILL);
            break;
        }
        // poll skips a descriptor of -1 and leaves its revents 0, so a finished pipe is not read
        // again.
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        // Any event counts, since a hang-up can come without POLLIN; the read then finds the end
        // of file.
        if (fds[0].revents != 0) drain(out[0], &result.output, &out_open);
        if (fds[1].revents != 0) drain(err[0], &result.errors, &err_open);
        if (out_open && reader_lines > 0 &&
            std::count(result.output.begin(), result.output.end(), '\n') >= reader_lines) {
            close(out[0]);
            out_open = false;
            reader_left = true;
        }
    }
    // Only a reader that left has closed this end already; end of file merely clears out_open.
    if (!reader_left) close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(clock::now() - start).count();
    // Death by signal follows the shell's convention: SIGKILL, 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& command, double deadline_seconds,
                          const std::string& working_directory) {
    return run(command, deadline_seconds, working_directory, -1);
}

ProcessResult run_process_reader_leaves(const std::vector<std::string>& command, int lines, double deadline_seconds,
                                        const std::string& working_directory) {
    return run(command, deadline_seconds, working_directory, lines);
}
