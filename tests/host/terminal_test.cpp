// Raw mode and its restoration on a pseudo-terminal, and keystrokes typed
// back into a controlling terminal.
#include "host/signals.h"
#include "host/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "host/console.h"

namespace {

struct Pty {
    int master = -1, slave = -1;
    Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    bool echoing() const {
        struct termios t;
        EXPECT_EQ(tcgetattr(slave, &t), 0);
        return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
    }
    bool raw() const {
        struct termios t;
        EXPECT_EQ(tcgetattr(slave, &t), 0);
        return !(t.c_lflag & ECHO) && !(t.c_lflag & ICANON) && (t.c_lflag & ISIG) &&
               !(t.c_iflag & ICRNL) && (t.c_oflag & OPOST);
    }
    // Waits (bounded) until the terminal is raw, as a key read has begun.
    bool wait_raw() const {
        for (int i = 0; i < 5000; ++i) {
            if (raw()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST(Terminal, RawOnlyWhileAKeyIsRead) {
    Pty pty;
    ASSERT_TRUE(pty.echoing());
    host::Console console("", pty.slave);
    EXPECT_TRUE(pty.echoing());
    int key = -1;
    std::thread reader([&] { key = console.read_key(); });
    ASSERT_TRUE(pty.wait_raw());
    // Enter arrives as CR: no input mapping in raw mode.
    ASSERT_EQ(write(pty.master, "\r", 1), 1);
    reader.join();
    EXPECT_EQ(key, 0x0D);
    EXPECT_TRUE(pty.echoing());
    EXPECT_FALSE(host::terminal_is_raw());
}

TEST(Terminal, FunctionKeyFillsTwoReadsFromTheTerminal) {
    Pty pty;
    host::Console console("", pty.slave);
    ASSERT_EQ(write(pty.master, "\x1b[24~\x1b", 6), 6);
    EXPECT_EQ(console.read_key(), 0);
    EXPECT_EQ(console.read_key(), 0x86);
    EXPECT_EQ(console.read_key(), 0x1B);
    EXPECT_TRUE(pty.echoing());
}

// Runs body in a child that reads a key from the pty in raw mode, sends the
// signals, and returns the child's wait status.
int child_status_after_signals(Pty& pty, std::initializer_list<int> signals) {
    pid_t child = fork();
    if (child == 0) {
        host::install_signal_handlers();
        host::Console console("", pty.slave);
        for (;;) console.read_key();
    }
    EXPECT_TRUE(pty.wait_raw());
    for (int sig : signals) {
        kill(child, sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
}

TEST(Terminal, RestoredWhenTheProcessIsTerminated) {
    for (int sig : {SIGTERM, SIGHUP}) {
        Pty pty;
        int status = child_status_after_signals(pty, {sig});
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_TRUE(pty.echoing()) << sig;
    }
}

TEST(Terminal, SecondCtrlCEndsTheProcessRestored) {
    Pty pty;
    int status = child_status_after_signals(pty, {SIGINT, SIGINT});
    ASSERT_TRUE(WIFSIGNALED(status)) << "ends as Ctrl+C ends a program";
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(pty.echoing());
}

TEST(Terminal, FirstCtrlCOnlyRequestsAStop) {
    Pty pty;
    pid_t child = fork();
    if (child == 0) {
        host::install_signal_handlers();
        raise(SIGINT);
        _exit(host::take_stop_request() && !host::take_stop_request() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Terminal, RestoredOnAFatalSignal) {
    Pty pty;
    pid_t child = fork();
    if (child == 0) {
        host::install_signal_handlers();
        if (!host::terminal_attach(pty.slave)) _exit(3);
        host::terminal_enter_raw();
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(pty.echoing());
}

TEST(Terminal, AttachRefusesWhatIsNotATerminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(host::terminal_attach(fds[0]));
    close(fds[0]);
    close(fds[1]);
}

// In a child with the pty as its controlling terminal: types the words and
// reads back what arrived as input. Exit status 77 when the kernel does not
// allow typing into a terminal.
TEST(Terminal, KeystrokesAreTypedIntoTheControllingTerminal) {
    Pty pty;
    std::string name = ttyname(pty.slave);
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        setsid();
        int tty = open(name.c_str(), O_RDWR);  // becomes the controlling terminal
        if (tty < 0) _exit(3);
        struct termios t;
        tcgetattr(tty, &t);
        t.c_lflag &= ~tcflag_t(ICANON);
        t.c_lflag |= ECHO;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 2;
        tcsetattr(tty, TCSANOW, &t);
        // Esc and Enter are left out; extended keys (character 0) too.
        const std::uint16_t words[] = {0x3042, 0x011B, 0x1372, 0x1769, 0x1C0D, 0x4800,
                                       0x326D, 0x2F76, 0x1E61, 0x266C, 0x1265, 0x3920};
        std::size_t typed = host::type_into_terminal(words, std::size(words));
        if (typed == 0) _exit(77);
        char buffer[64];
        ssize_t n = read(tty, buffer, sizeof buffer);
        if (n > 0 && write(result[1], buffer, size_t(n)) != n) _exit(4);
        tcgetattr(tty, &t);
        if (!(t.c_lflag & ECHO)) _exit(6);  // echo is back
        _exit(typed == 9 ? 0 : 5);
    }
    close(result[1]);
    char buffer[64];
    ssize_t n = read(result[0], buffer, sizeof buffer);
    close(result[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the kernel does not allow TIOCSTI";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "Brimvale ");
    // Typed with echo off: the keys show once, where the shell reads them.
    struct pollfd p = {pty.master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST(Terminal, NothingIsTypedWithoutAControllingTerminal) {
    pid_t child = fork();
    if (child == 0) {
        setsid();  // no controlling terminal any more
        const std::uint16_t words[] = {0x3042};
        _exit(host::type_into_terminal(words, 1) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
