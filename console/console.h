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

// Called first in main. A reader that leaves early (`| head`, a log pipe
// that closes) must not decide whether the image is loaded: on Linux and
// macOS a write to a pipe with no reader would end the process with
// SIGPIPE, as it never does on Windows, so it is made to fail instead and
// the job runs to its end. The pause sets its own signals for its time only.
void console_start();

// printf to standard output, then flushed. Returns what printf returns; a
// failed write is not the job's failure and is not acted on.
int console_print(const char* format, ...) __attribute__((format(DAPLOAD_PRINTF_FORMAT, 1, 2)));
