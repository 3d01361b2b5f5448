#include "host/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/terminal.h"

namespace host {

namespace {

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
    const bool was_raw = terminal_is_raw();
    terminal_restore();
    raise(SIGSTOP);
    terminal_resume(was_raw);
    errno = saved_errno;
}

}  // namespace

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

bool take_stop_request() { return g_stop_pending.exchange(false); }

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

}  // namespace host
