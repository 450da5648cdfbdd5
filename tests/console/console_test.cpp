// Every text the tool prints reaches standard output's reader at once, not
// when the stream's buffer fills or the program ends: standard output is
// pointed at a pipe, the text printed, and the pipe's write end closed
// before the stream is flushed, so the reader gets only what the print
// itself handed over. Runs on every platform, Windows (under Wine) too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define read _read
#else
#include <unistd.h>
#endif

#include "console/console.h"

namespace {

int make_pipe(int fds[2]) {
#ifdef _WIN32
    return _pipe(fds, 65536, _O_BINARY);
#else
    return pipe(fds);
#endif
}

// What the reader of standard output gets from print before anyone flushes.
template <typename Print>
std::string reader_gets(Print print) {
    std::fflush(stdout);
    int fds[2];
    if (make_pipe(fds) != 0) return "no pipe";
    const int saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    print();
    dup2(saved, 1);  // the pipe's last write end is gone: the reader sees its end
    close(saved);
    std::string got;
    char buffer[4096];
    for (int n; (n = static_cast<int>(read(fds[0], buffer, sizeof buffer))) > 0;) got.append(buffer, n);
    close(fds[0]);
    std::fflush(stdout);  // whatever print left in the buffer goes to the real output, not the pipe
    return got;
}

TEST(Console, EveryPrintReachesTheReaderAsItIsPrinted) {
    EXPECT_EQ(reader_gets([] { console_print("%d,%d bytes left.\n", 0, 300); }), "0,300 bytes left.\n");
    // A line that the next message continues: a kill between them keeps the first part.
    EXPECT_EQ(reader_gets([] { console_print("WinUsb_Initialize Error %d.", 170); }), "WinUsb_Initialize Error 170.");
    EXPECT_EQ(reader_gets([] {
                  for (int i = 0; i < 3; ++i) console_print("%d,%d bytes left.\n", i, 300 - 128 * i);
              }),
              "0,300 bytes left.\n1,172 bytes left.\n2,44 bytes left.\n");
}

TEST(Console, ReturnsWhatPrintfReturns) {
    int printed = 0;
    reader_gets([&] { printed = console_print("Device path:  %ls\n", L"1-1:1.0"); });
    EXPECT_EQ(printed, 22);
}

}  // namespace
