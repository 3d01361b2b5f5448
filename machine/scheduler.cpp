#include "machine/scheduler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "machine/board.h"
#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/waker.h"

namespace machine {

namespace {

std::atomic<std::int64_t> due[kEventSources];
EventHandler handlers[kEventSources] = {};

std::atomic<std::uint64_t> raised_count{0};
std::atomic<std::uint64_t> stop_count{0};

// The event thread.
std::thread loop_thread;
std::atomic<bool> running{false};
std::atomic<bool> loop_sleeping{false};
Waker loop_waker;

// Virtual time: how far the demo thread lets the clock go, and the one
// wait of the demo thread that the event thread wakes when it is reached.
std::atomic<std::int64_t> grant{0};
std::atomic<std::int64_t> wait_target{kNoEvent};
std::atomic<int> waiter_depth{-1};  // interrupt depth of that wait, -1 none
std::atomic<bool> waiter_woken{false};  // told once that its time has come
int demo_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

void wake_loop() {
    if (loop_sleeping.load()) loop_waker.wake();
}

void wake_waiter() {
    if (clock().now() < wait_target.load() || waiter_woken.exchange(true)) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(demo_fd, &one, sizeof one);
}

// Live: an interrupt that is due and that the demo thread can take now
// (its main flow, not a running handler, is what it would preempt).
bool interrupt_untaken_live() {
    return demo_thread_running() && cpu_interrupt_depth() == 0 && pic.deliverable() >= 0;
}

// Virtual: the machine's time may pass only while the demo thread is not
// in a handler (handlers take no machine time) unless that handler is
// itself waiting in the machine, and while nothing it could take waits.
bool may_advance_virtual() {
    if (!demo_thread_running()) return true;
    const int depth = cpu_interrupt_depth();
    if (depth > 0) return waiter_depth.load() == depth;
    return pic.deliverable() < 0;
}

void live_loop() {
    Clock& c = machine_clock();
    while (running.load()) {
        if (interrupt_untaken_live()) {
            if (!c.frozen()) {
                c.freeze();
                stop_count.fetch_add(1, std::memory_order_relaxed);
            }
            loop_sleeping = true;
            if (interrupt_untaken_live()) loop_waker.wait_until(Clock::host_now() + 2'000'000);
            loop_sleeping = false;
            continue;
        }
        if (c.frozen()) c.thaw();
        if (raise_next_event(c.now())) continue;
        loop_sleeping = true;
        const std::int64_t t = next_event_time();
        if (t <= c.now() || interrupt_untaken_live()) {
            loop_sleeping = false;
            continue;
        }
        loop_waker.wait_until(t == kNoEvent ? -1 : c.host_time(t));
        loop_sleeping = false;
    }
}

void virtual_loop() {
    Clock& c = machine_clock();
    while (running.load()) {
        if (!may_advance_virtual()) {
            loop_sleeping = true;
            if (!may_advance_virtual()) loop_waker.wait_until(Clock::host_now() + 50'000'000);
            loop_sleeping = false;
            continue;
        }
        const std::int64_t now = c.now();
        const std::int64_t g = grant.load();
        const std::int64_t t = next_event_time();
        const std::int64_t cap = c.cap_at(Clock::host_now());
        if (t <= g && t <= cap) {
            raise_next_event(t);
            wake_waiter();
            continue;
        }
        const std::int64_t reach = std::min(g, cap);
        if (reach > now) {
            c.advance(reach);
            wake_waiter();
            if (reach == g) continue;
        }
        // Nothing to do until the demo thread lets the clock go further,
        // a device posts, or the cap moves on.
        loop_sleeping = true;
        if (grant.load() != g || next_event_time() != t) {
            loop_sleeping = false;
            continue;
        }
        const std::int64_t want = std::min(g, t);
        std::int64_t host = Clock::host_now() + 50'000'000;
        if (cap < want && want != kNoEvent) host = std::min(host, c.host_time(want));
        loop_waker.wait_until(host);
        loop_sleeping = false;
    }
}

}  // namespace

void events_reset() {
    for (auto& d : due) d.store(kNoEvent);
    grant = 0;
    wait_target = kNoEvent;
    waiter_depth = -1;
    raised_count = 0;
    stop_count = 0;
}

void set_event_handler(int source, EventHandler handler) { handlers[source] = handler; }

void post_event(int source, std::int64_t t) {
    due[source].store(t);
    wake_loop();
}

void cancel_event(int source) { due[source].store(kNoEvent); }

std::int64_t event_time(int source) { return due[source].load(); }

std::int64_t next_event_time() {
    std::int64_t t = kNoEvent;
    for (const auto& d : due) t = std::min(t, d.load());
    return t;
}

bool raise_next_event(std::int64_t limit) {
    int source = -1;
    std::int64_t t = kNoEvent;
    for (int s = 0; s < kEventSources; ++s) {
        const std::int64_t d = due[s].load();
        if (d < t) {
            t = d;
            source = s;
        }
    }
    if (source < 0 || t > limit) return false;
    // A device that moved its event meanwhile keeps the new one.
    if (!due[source].compare_exchange_strong(t, kNoEvent)) return true;
    machine_clock().advance(t);
    raised_count.fetch_add(1, std::memory_order_relaxed);
    if (handlers[source]) handlers[source](t);
    return true;
}

void run_until(std::int64_t t) {
    while (raise_next_event(t)) {
    }
    machine_clock().advance(t);
}

void events_start() {
    events_stop();
    const TimeMode mode = clock().mode();
    if (mode == TimeMode::manual) return;
    running = true;
    loop_thread = std::thread(mode == TimeMode::live ? live_loop : virtual_loop);
}

void events_stop() {
    if (!loop_thread.joinable()) return;
    running = false;
    loop_waker.wake();
    loop_thread.join();
}

void events_notify() { wake_loop(); }

void machine_wait_until(std::int64_t t, const sigset_t* mask) {
    const Clock& c = clock();
    if (c.now() >= t) return;
    if (c.mode() == TimeMode::manual) {
        run_until(t);
        return;
    }
    if (!cpu_on_demo_thread() || c.mode() != TimeMode::virtual_time) {
        // Someone else moves the clock: look now and then.
        while (c.now() < t && running.load()) {
            timespec ts{0, 1'000'000};
            nanosleep(&ts, nullptr);
        }
        return;
    }
    const std::int64_t saved_target = wait_target.load();
    const int saved_depth = waiter_depth.load();
    // The target first: a wake still due for the one before is not taken
    // for this one.
    wait_target = t;
    waiter_woken = false;
    waiter_depth = cpu_interrupt_depth();
    if (grant.load() < t) grant = t;
    wake_loop();
    pollfd p{demo_fd, POLLIN, 0};
    while (c.now() < t && running.load()) {
        // An interrupt delivered meanwhile runs its handler here.
        if (ppoll(&p, 1, nullptr, mask) > 0) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t n = ::read(demo_fd, &value, sizeof value);
        }
    }
    wait_target = saved_target;
    waiter_woken = false;
    waiter_depth = saved_depth;
}

EventStats event_stats() {
    EventStats s;
    s.raised = raised_count.load();
    s.stops = stop_count.load();
    s.lost_host_ns = clock().lost_host_ns();
    return s;
}

}  // namespace machine
