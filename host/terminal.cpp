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

std::atomic<int> g_stop_requests{0};
std::atomic<bool> g_stop_pending{false};
std::atomic<bool> g_console_reading{false};
constexpr int kFinishSlots = 4;
std::atomic<void (*)()> g_emergency_finish[kFinishSlots];
static_assert(std::atomic<void (*)()>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Signals whose default action ends the process and that come from
// outside it: a terminal, kill, a resource limit, a reader gone.
constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM,
                                       SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
// Faults, and abort().
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
struct sigaction g_previous[NSIG];

void run_emergency_finish() {
    // Each once: a fault inside a finish itself must not loop.
    for (auto& slot : g_emergency_finish)
        if (void (*finish)() = slot.exchange(nullptr)) finish();
}

void write_line(const char* line) {
    if (line == nullptr) return;
    std::size_t length = std::strlen(line);
    while (length > 0) {
        ssize_t n = write(STDERR_FILENO, line, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line += n;
        length -= std::size_t(n);
    }
}

void on_terminating_signal(int sig) { end_by_signal(sig, nullptr); }

void on_fault(int sig, siginfo_t* info, void*) {
    run_emergency_finish();
    terminal_restore();
    sigaction(sig, &g_previous[sig], nullptr);
    // A fault returns to the faulting instruction, which faults again into
    // the previous action with its own information; a sent signal is sent
    // again.
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

bool ignored_from_the_start(int sig) {
    struct sigaction current;
    return sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_IGN;
}

void on_interrupt(int) { request_stop(); }

void on_stop_key(int) {
    int saved_errno = errno;
    bool was_raw = g_raw_active != 0;
    terminal_restore();
    raise(SIGSTOP);
    // Back in the foreground: raw again if a key is being read.
    if (was_raw && g_attached && tcgetpgrp(g_fd) == getpgrp()) {
        tcsetattr(g_fd, TCSANOW, &g_raw);
        g_raw_active = 1;
    }
    errno = saved_errno;
}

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

void install_signal_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO;
    for (int sig : kFaultSignals) sigaction(sig, &sa, &g_previous[sig]);

    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    // The other terminating signals wait while one ends the process.
    for (int sig : kTerminatingSignals) sigaddset(&sa.sa_mask, sig);
    sigaddset(&sa.sa_mask, SIGINT);
    sa.sa_handler = on_terminating_signal;
    for (int sig : kTerminatingSignals)
        if (!ignored_from_the_start(sig)) sigaction(sig, &sa, nullptr);

    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESTART;
    if (!ignored_from_the_start(SIGINT)) sigaction(SIGINT, &sa, nullptr);

    sa.sa_handler = on_stop_key;
    if (!ignored_from_the_start(SIGTSTP)) sigaction(SIGTSTP, &sa, nullptr);
}

void hold_terminal_signals(bool hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminatingSignals) sigaddset(&set, sig);
    for (int sig : {SIGINT, SIGTSTP}) sigaddset(&set, sig);
    pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void request_stop() {
    if (g_stop_requests.fetch_add(1) >= 1 || g_console_reading.load()) end_by_signal(SIGINT, "\n");
    g_stop_pending.store(true);
}

void set_console_reading(bool reading) {
    g_console_reading.store(reading);
    // A Ctrl+C that came just before the read began.
    if (reading && g_stop_requests.load() > 0) end_by_signal(SIGINT, "\n");
}

void add_emergency_finish(void (*finish)()) {
    for (auto& slot : g_emergency_finish) {
        void (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, finish)) return;
    }
}

void remove_emergency_finish(void (*finish)()) {
    for (auto& slot : g_emergency_finish) {
        void (*expected)() = finish;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

// The terminal first: the finishes may wait a moment for ffmpeg.
void end_now(const char* line, int status) {
    terminal_restore();
    run_emergency_finish();
    write_line(line);
    _exit(status);
}

void end_by_signal(int sig, const char* line) {
    terminal_restore();
    run_emergency_finish();
    write_line(line);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    // Sent to this thread and let through: the default action ends the
    // whole process here.
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + sig);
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

bool take_stop_request() { return g_stop_pending.exchange(false); }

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
