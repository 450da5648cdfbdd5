// terminal_session SCENARIO -- COMMAND...: runs COMMAND as a job on a
// terminal of its own, the way an interactive shell runs it, and does to it
// what a user at that terminal does in SCENARIO: a key at the pause, Ctrl-C,
// Ctrl-\, Ctrl-Z then fg, a kill, a closed window (also under nohup), or
// Ctrl-C in the middle of a download followed by a second run. It prints what it saw, one
// "name value" line each, for the test to compare:
//   prompt yes|no          the pause's prompt appeared
//   waited yes|no          the job still waited 300 ms into its pause
//   end exit N|signal N    how the job ended
//   terminal same|changed  the settings after the job, against before it
//   stopped same|changed   the settings while the job was stopped (Ctrl-Z)
//   resumed yes|no         the pause mode came back after fg
//   quick yes|no           the job ended within 1 s of the signal
//   again exit N|signal N  the run after an interrupted one
// The shell's part is real: a session leader owns the terminal and starts
// the job in a process group of its own in the foreground, so that Ctrl-Z
// stops it (a stop is never delivered to an orphaned group).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "sim/harness/default_signals.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string PROMPT = "Press any key to continue . . . ";

enum class Input { terminal, none };
enum class Hangup { default_action, ignored };  // ignored: started under nohup
enum class Output { terminal, pipe };

struct Session {
    int master = -1;
    int slave = -1;          // kept open here to read the terminal's settings
    int events = -1;         // the shell's wait statuses of the job
    int output_pipe = -1;    // the job's standard output when it is a pipe
    pid_t shell = -1;
    pid_t job = -1;
    std::string seen;        // what the terminal and the pipe showed
    bool ended = false;
    int end_status = 0;
    bool stopped = false;
};

struct JobSetup {
    Input input;
    Output output;
    Hangup hangup;
};

[[noreturn]] void exec_job(char** command, const JobSetup& setup, int slave, int pipe_end) {
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(setup.input == Input::terminal ? slave : null_input, STDIN_FILENO);
    dup2(setup.output == Output::terminal ? slave : pipe_end, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    restore_default_signals();
    if (setup.hangup == Hangup::ignored) std::signal(SIGHUP, SIG_IGN);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // Ctrl-\ leaves no core file behind
    execvp(command[0], command);
    std::fprintf(stderr, "cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
}

// The shell: leads a session on the terminal, gives the job its own process
// group in the foreground, and passes on every change of the job's state.
[[noreturn]] void run_shell(char** command, const JobSetup& setup, int slave, int pipe_end, int events) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    int go[2];
    if (pipe(go) != 0) _exit(120);
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        close(go[1]);
        char ready = 0;
        (void)!read(go[0], &ready, 1);
        exec_job(command, setup, slave, pipe_end);
    }
    setpgid(job, job);
    tcsetpgrp(slave, job);
    (void)!write(go[1], "g", 1);
    (void)!write(events, &job, sizeof job);
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED | WCONTINUED) < 0) {
            if (errno == EINTR) continue;
            _exit(121);
        }
        (void)!write(events, &status, sizeof status);
        if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
    }
}

bool start(Session* s, char** command, const JobSetup& setup) {
    if (openpty(&s->master, &s->slave, nullptr, nullptr, nullptr) != 0) return false;
    int events[2];
    int out[2];
    if (pipe(events) != 0 || pipe(out) != 0) return false;
    s->shell = fork();
    if (s->shell < 0) return false;
    if (s->shell == 0) {
        close(s->master);
        close(events[0]);
        close(out[0]);
        run_shell(command, setup, s->slave, out[1], events[1]);
    }
    close(events[1]);
    close(out[1]);
    s->events = events[0];
    s->output_pipe = out[0];
    return read(s->events, &s->job, sizeof s->job) == static_cast<ssize_t>(sizeof s->job);
}

void take(int* fd, std::string* into) {
    char buffer[4096];
    const ssize_t n = read(*fd, buffer, sizeof buffer);
    if (n > 0) {
        into->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        close(*fd);
        *fd = -1;
    }
}

// Reads what the job shows and the shell reports, for up to `limit`.
void pump(Session* s, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        pollfd fds[3] = {{s->master, POLLIN, 0}, {s->output_pipe, POLLIN, 0}, {s->events, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        if (poll(fds, 3, static_cast<int>(left < 0 ? 0 : left)) <= 0) continue;
        if (fds[0].revents != 0) take(&s->master, &s->seen);
        if (fds[1].revents != 0) take(&s->output_pipe, &s->seen);
        if (fds[2].revents != 0) {
            int status = 0;
            if (read(s->events, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) {
                close(s->events);
                s->events = -1;
                continue;
            }
            s->stopped = WIFSTOPPED(status);
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                s->ended = true;
                s->end_status = status;
            }
            return;  // a change of state: the caller looks again
        }
    }
}

template <typename Condition>
bool pump_until(Session* s, milliseconds limit, Condition done) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        pump(s, milliseconds(20));
    }
    return done();
}

bool in_pause_mode(const Session& s) {
    termios now{};
    return tcgetattr(s.slave, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0;
}

// The prompt is printed first, the pause mode follows it.
bool reach_pause(Session* s) {
    return pump_until(s, milliseconds(20000),
                      [&] { return s->ended || (s->seen.find(PROMPT) != std::string::npos && in_pause_mode(*s)); }) &&
           !s->ended;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string settings_against(const Session& s, const termios& before) {
    termios now{};
    if (tcgetattr(s.slave, &now) != 0) return "unreadable";
    return same_settings(before, now) ? "same" : "changed";
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "unknown";
}

void report(const char* name, const std::string& value) {
    std::printf("%s %s\n", name, value.c_str());
}

void finish(Session* s, const termios& before) {
    if (!pump_until(s, milliseconds(20000), [&] { return s->ended; })) {
        kill(-s->job, SIGKILL);
        pump_until(s, milliseconds(5000), [&] { return s->ended; });
        report("end", "hung");
    } else {
        report("end", describe(s->end_status));
    }
    report("prompt", s->seen.find(PROMPT) != std::string::npos ? "yes" : "no");
    report("terminal", settings_against(*s, before));
    waitpid(s->shell, nullptr, 0);
}

void press(const Session& s, char key) {
    (void)!write(s.master, &key, 1);
}

// The job waits at its pause: nothing ends it but the user.
void check_waits(Session* s) {
    pump_until(s, milliseconds(300), [&] { return s->ended; });
    report("waited", s->ended ? "no" : "yes");
}

// The same command again, as a script would start it right after; what
// it printed goes to this program's standard error, for a failed test.
std::string run_again(char** command) {
    const pid_t again = fork();
    if (again == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        restore_default_signals();
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    waitpid(again, &status, 0);
    return describe(status);
}

void interrupt_download(Session* s, char** command, const termios& before, bool by_key) {
    // The third progress line: the fourth chunk's request is out, its reply late.
    if (!pump_until(s, milliseconds(20000), [&] { return s->ended || s->seen.find("\n2,") != std::string::npos; })) {
        report("progress", "no");
    }
    pump(s, milliseconds(200));
    const auto sent = Clock::now();
    if (by_key) {
        press(*s, '\x03');
    } else {
        kill(s->job, SIGTERM);
    }
    pump_until(s, milliseconds(20000), [&] { return s->ended; });
    report("quick", Clock::now() - sent < milliseconds(1000) ? "yes" : "no");
    finish(s, before);
    // The late reply is queued in the probe by now; the next run drains it.
    // Its reply is due within 1 s of the kill; on a loaded machine the
    // emulated probe may take its request a moment late, hence the margin.
    std::this_thread::sleep_for(milliseconds(3000));
    report("again", run_again(command));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: terminal_session SCENARIO -- COMMAND...\n");
        return 2;
    }
    const std::string scenario = argv[1];
    char** command = argv + 3;
    const JobSetup setup{scenario == "input-not-terminal" ? Input::none : Input::terminal,
                         scenario == "output-to-pipe" ? Output::pipe : Output::terminal,
                         scenario == "hangup-ignored" ? Hangup::ignored : Hangup::default_action};
    Session s;
    if (!start(&s, command, setup)) {
        std::fprintf(stderr, "terminal_session: cannot start the job\n");
        return 2;
    }
    termios before{};
    tcgetattr(s.slave, &before);

    if (scenario == "interrupt-download" || scenario == "terminate-download") {
        interrupt_download(&s, command, before, scenario == "interrupt-download");
        return 0;
    }
    if (scenario == "input-not-terminal") {
        finish(&s, before);
        return 0;
    }
    if (!reach_pause(&s)) {
        report("pause", "not reached");
        finish(&s, before);
        return 0;
    }
    if (scenario == "key" || scenario == "output-to-pipe") {
        check_waits(&s);
        press(s, 'x');
    } else if (scenario == "interrupt") {
        press(s, '\x03');
    } else if (scenario == "quit") {
        press(s, '\x1c');
    } else if (scenario == "terminate") {
        kill(s.job, SIGTERM);
    } else if (scenario == "hangup") {
        kill(s.job, SIGHUP);
    } else if (scenario == "hangup-ignored") {
        kill(s.job, SIGHUP);
        check_waits(&s);
        press(s, 'x');
    } else if (scenario == "stop") {
        press(s, '\x1a');
        const bool stopped = pump_until(&s, milliseconds(5000), [&] { return s.stopped || s.ended; }) && s.stopped;
        report("stopped", stopped ? settings_against(s, before) : "never");
        kill(-s.job, SIGCONT);  // fg
        report("resumed", pump_until(&s, milliseconds(5000), [&] { return in_pause_mode(s); }) ? "yes" : "no");
        check_waits(&s);
        press(s, 'x');
    } else {
        std::fprintf(stderr, "terminal_session: no scenario %s\n", scenario.c_str());
        kill(-s.job, SIGKILL);
    }
    finish(&s, before);
    return 0;
}
