// No command interpreter offers PAUSE here: print the prompt and wait for
// one key in raw mode, but only on a terminal, so scripts never hang.
//
// While it waits, the terminal is not as the user had it, so every way out
// gives it back first: a signal that ends the run (Ctrl-C, Ctrl-\, kill, a
// closed window) restores the user's settings and then takes its default
// action, so the shell sees the signal as usual (130 for Ctrl-C); Ctrl-Z
// restores them before the stop, and the pause mode returns on fg. The
// handlers are set for the pause only, call only async-signal-safe
// functions, and leave a signal the run was started with ignored (nohup,
// a background job) ignored.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "transfer/pause.h"

namespace {

constexpr const char* PAUSE_PROMPT = "Press any key to continue . . . ";

// The four that end the run, then the stop and the continue.
constexpr int PAUSE_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr size_t PAUSE_SIGNAL_COUNT = sizeof PAUSE_SIGNALS / sizeof PAUSE_SIGNALS[0];

// Read by the handlers; written before they are set.
termios user_mode{};
termios pause_mode{};
volatile sig_atomic_t stop_handled = 0;  // Ctrl-Z was not ignored when the pause began

void set_default(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void end_on_signal(int signal_number) {
    tcsetattr(STDIN_FILENO, TCSANOW, &user_mode);
    set_default(signal_number);
    // Blocked while this handler runs: delivered, with its default action,
    // as the handler returns.
    raise(signal_number);
}

void stop_on_signal(int signal_number) {
    const int saved_errno = errno;
    tcsetattr(STDIN_FILENO, TCSANOW, &user_mode);
    set_default(signal_number);
    raise(signal_number);  // stops the run as the handler returns
    errno = saved_errno;
}

void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;  // the key's read goes on after a stop
    sigemptyset(&action.sa_mask);
    for (const int other : PAUSE_SIGNALS) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
}

// fg: the stop's handler again, and the terminal back in the pause mode.
void resume_on_signal(int) {
    const int saved_errno = errno;
    if (stop_handled != 0) install(SIGTSTP, stop_on_signal);
    tcsetattr(STDIN_FILENO, TCSANOW, &pause_mode);
    errno = saved_errno;
}

struct SavedActions {
    struct sigaction actions[PAUSE_SIGNAL_COUNT];
};

// Sets the pause's handlers; a signal the run was started with ignored
// stays ignored.
void set_pause_handlers(SavedActions* saved) {
    stop_handled = 0;
    for (size_t i = 0; i < PAUSE_SIGNAL_COUNT; ++i) {
        sigaction(PAUSE_SIGNALS[i], nullptr, &saved->actions[i]);
        if (saved->actions[i].sa_handler == SIG_IGN) continue;
        const int signal_number = PAUSE_SIGNALS[i];
        if (signal_number == SIGTSTP) {
            stop_handled = 1;
            install(signal_number, stop_on_signal);
        } else if (signal_number == SIGCONT) {
            install(signal_number, resume_on_signal);
        } else {
            install(signal_number, end_on_signal);
        }
    }
}

void restore_handlers(const SavedActions& saved) {
    for (size_t i = 0; i < PAUSE_SIGNAL_COUNT; ++i) sigaction(PAUSE_SIGNALS[i], &saved.actions[i], nullptr);
}

}  // namespace

void pause_for_key() {
    std::fflush(stdout);
    if (!isatty(STDIN_FILENO)) {
        return;
    }
    if (tcgetattr(STDIN_FILENO, &user_mode) != 0) {
        return;
    }
    pause_mode = user_mode;
    pause_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    pause_mode.c_cc[VMIN] = 1;
    pause_mode.c_cc[VTIME] = 0;
    std::fputs(PAUSE_PROMPT, stdout);
    std::fflush(stdout);
    // The handlers come before the mode they undo, and go after it.
    SavedActions saved{};
    set_pause_handlers(&saved);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &pause_mode) == 0) {
        char key = 0;
        while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
        }
        tcsetattr(STDIN_FILENO, TCSANOW, &user_mode);
    }
    restore_handlers(saved);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}
