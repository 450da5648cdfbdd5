// The one place the tool prints. Standard output into a pipe or a file is
// block-buffered, so a line could sit in the buffer while the tool waits on
// the probe, and a run killed there (a job's time limit, a script's
// timeout, Ctrl-C on a pipeline) would lose it. Every text is therefore
// handed to its reader as it is printed, on every platform: on Windows the
// C runtime has no line buffering (it takes _IOLBF for full buffering) and
// an unbuffered stream writes byte by byte, so each print ends with a flush.
#pragma once

#include <cstdio>

#if defined(__MINGW_PRINTF_FORMAT)
#define DAPLOAD_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define DAPLOAD_PRINTF_FORMAT printf
#endif

// printf to standard output, then flushed. Returns what printf returns.
int console_print(const char* format, ...) __attribute__((format(DAPLOAD_PRINTF_FORMAT, 1, 2)));
