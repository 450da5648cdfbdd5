#include "sim/harness/default_signals.h"

#include <csignal>

void restore_default_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // SIGKILL and SIGSTOP, and the C library's own signals, refuse: no matter.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) sigaction(signal_number, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}
