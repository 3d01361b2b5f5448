#include "host/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

// Written before any handler can run, then read from handlers: plain
// globals with sig_atomic_t flags.
int g_fd = -1;
struct termios g_saved;
struct termios g_raw;
volatile sig_atomic_t g_attached = 0;
volatile sig_atomic_t g_raw_active = 0;

}  // namespace

bool terminal_attach(int fd) {
    struct termios t;
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) return false;
    g_saved = t;
    g_raw = t;
    g_raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
    g_raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    g_raw.c_cc[VMIN] = 1;
    g_raw.c_cc[VTIME] = 0;
    g_fd = fd;
    g_attached = 1;
    return true;
}

void terminal_enter_raw() {
    if (!g_attached || g_raw_active) return;
    g_raw_active = 1;
    tcsetattr(g_fd, TCSANOW, &g_raw);
}

void terminal_restore() {
    if (!g_attached || !g_raw_active) return;
    int saved_errno = errno;
    tcsetattr(g_fd, TCSANOW, &g_saved);
    g_raw_active = 0;
    errno = saved_errno;
}

bool terminal_is_raw() { return g_raw_active != 0; }

void terminal_resume(bool was_raw) {
    // Back in the foreground: raw again if a key is being read.
    if (was_raw && g_attached && tcgetpgrp(g_fd) == getpgrp()) {
        tcsetattr(g_fd, TCSANOW, &g_raw);
        g_raw_active = 1;
    }
}

namespace {
int g_saved_stdout = -1;
}  // namespace

void silence_standard_output(bool silence) {
    if (silence == (g_saved_stdout >= 0)) return;
    std::fflush(stdout);
    if (silence) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        g_saved_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (null >= 0 && g_saved_stdout >= 0) dup2(null, STDOUT_FILENO);
        if (null >= 0) close(null);
    } else {
        dup2(g_saved_stdout, STDOUT_FILENO);
        close(g_saved_stdout);
        g_saved_stdout = -1;
    }
}

std::size_t type_into_terminal(const std::uint16_t* keystrokes, std::size_t count) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    // Only into a terminal whose foreground we are; with echo off for the
    // moment, so that the keys show once, where the shell reads them.
    struct termios saved;
    if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &saved) != 0) {
        close(fd);
        return 0;
    }
    struct termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(fd, TCSANOW, &quiet);
    std::size_t typed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = static_cast<char>(keystrokes[i] & 0xFF);
        if (c < 0x20 || c > 0x7E) continue;
        // EIO or EPERM where the kernel no longer allows it: stop quietly.
        if (ioctl(fd, TIOCSTI, &c) != 0) break;
        ++typed;
    }
    tcsetattr(fd, TCSANOW, &saved);
    close(fd);
    return typed;
}

}  // namespace host
