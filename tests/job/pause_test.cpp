// The pause at the end of a device job: on a terminal it prompts and holds
// until a key arrives; anywhere else it returns at once without a word, so
// scripts and CI never hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "transfer/pause.h"

namespace {

const std::string PROMPT = "Press any key to continue . . . ";

// Reads what the terminal shows until text appears or the time is up.
std::string read_until(int fd, const std::string& text, std::chrono::milliseconds limit) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return seen;
}

bool exited_within(pid_t child, std::chrono::milliseconds limit, int* status) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(child, status, WNOHANG) == child) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Pause, OnATerminalPromptsAndWaitsForOneKey) {
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause_for_key();
        _exit(0);
    }
    EXPECT_NE(read_until(terminal, PROMPT, std::chrono::seconds(5)).find(PROMPT), std::string::npos);
    int status = 0;
    EXPECT_FALSE(exited_within(child, std::chrono::milliseconds(300), &status)) << "returned without a key";
    ASSERT_EQ(write(terminal, "x", 1), 1);
    const bool exited = exited_within(child, std::chrono::seconds(5), &status);
    if (!exited) kill(child, SIGKILL), waitpid(child, &status, 0);
    EXPECT_TRUE(exited) << "a key did not end the pause";
    close(terminal);
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// The pause reads its key in raw mode, then gives the terminal back exactly
// as the user had it, their own settings included: a shell left without
// echo or line editing is what the user would see otherwise.
TEST(Pause, LeavesTheTerminalSettingsAsItFoundThem) {
    enum ChildStatus { SAME = 0, CHANGED = 3, NO_TERMINAL = 4 };
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        termios own{};
        if (tcgetattr(STDIN_FILENO, &own) != 0) _exit(NO_TERMINAL);
        // Settings no default restores: no echoed control characters, ^G to
        // interrupt, any key restarts output, and raw reads of 4 bytes or
        // 0.2 s (stty min 4 time 2), which the pause's own raw mode overrides.
        own.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        own.c_cc[VINTR] = 0x07;
        own.c_iflag |= IXANY;
        own.c_cc[VMIN] = 4;
        own.c_cc[VTIME] = 2;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &own) != 0 || tcgetattr(STDIN_FILENO, &own) != 0) _exit(NO_TERMINAL);
        pause_for_key();
        termios after{};
        if (tcgetattr(STDIN_FILENO, &after) != 0) _exit(NO_TERMINAL);
        _exit(same_settings(own, after) ? SAME : CHANGED);
    }
    ASSERT_NE(read_until(terminal, PROMPT, std::chrono::seconds(5)).find(PROMPT), std::string::npos);
    // While it waits, the terminal takes single keys without echo (the
    // master side reads the pair's settings). The prompt comes first, so
    // the switch may follow it by a moment.
    bool raw = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!raw && std::chrono::steady_clock::now() < limit) {
        termios waiting{};
        ASSERT_EQ(tcgetattr(terminal, &waiting), 0);
        raw = (waiting.c_lflag & (ICANON | ECHO)) == 0;
        if (!raw) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(raw) << "the pause waits in line mode";
    ASSERT_EQ(write(terminal, "x", 1), 1);
    int status = 0;
    const bool exited = exited_within(child, std::chrono::seconds(5), &status);
    if (!exited) kill(child, SIGKILL), waitpid(child, &status, 0);
    ASSERT_TRUE(exited) << "a key did not end the pause";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), SAME) << "3: the settings changed; 4: no terminal in the child";
    close(terminal);
}

TEST(Pause, WithoutATerminalReturnsAtOnceAndPrintsNothing) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null_input = open("/dev/null", O_RDONLY);
        dup2(null_input, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        pause_for_key();
        std::fflush(stdout);
        _exit(0);
    }
    close(out[1]);
    int status = 0;
    EXPECT_TRUE(exited_within(child, std::chrono::seconds(5), &status));
    char buffer[64];
    EXPECT_EQ(read(out[0], buffer, sizeof buffer), 0) << "printed something";
    close(out[0]);
}

}  // namespace
