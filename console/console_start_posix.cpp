/*
 * Makes writes to a closed pipe fail instead of ending the process.
 */
#include <csignal>

#include "console/console.h"

void console_start() {
    std::signal(SIGPIPE, SIG_IGN);
}
