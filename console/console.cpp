/*
 * Forwards its variable arguments to vprintf and keeps that result across the flush.
 */
#include "console/console.h"

#include <cstdarg>

int console_print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int printed = std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
    return printed;
}
