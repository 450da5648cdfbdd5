// No command interpreter offers PAUSE here: print the prompt and wait for
// one key in raw mode, but only on a terminal, so scripts never hang.
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "transfer/pause.h"

namespace {
constexpr const char* PAUSE_PROMPT = "Press any key to continue . . . ";
}

void pause_for_key() {
    std::fflush(stdout);
    if (!isatty(STDIN_FILENO)) {
        return;
    }
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        return;
    }
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    std::fputs(PAUSE_PROMPT, stdout);
    std::fflush(stdout);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        char key = 0;
        (void)!read(STDIN_FILENO, &key, 1);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
}
