#include "machine/scheduler.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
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

// Virtual time: the demo thread moves the clock itself, in its waits. It
// sleeps only when the cap holds the clock back, and is woken from that
// sleep when a device posts or the machine stops.
std::atomic<bool> demo_sleeping{false};
Waker demo_waker;

// Virtual time: the host call the demo thread waits on, run by the event
// thread; cleared when done.
std::atomic<void (*)(void*)> pending_call{nullptr};
void* pending_arg = nullptr;

void wake_loop() {
    if (loop_sleeping.load()) loop_waker.wake();
    if (demo_sleeping.load()) demo_waker.wake();
}

// Live: an interrupt that is due and that the demo thread can take now
// (its main flow, not a running handler, is what it would preempt).
bool interrupt_untaken_live() {
    return demo_thread_running() && cpu_interrupt_depth() == 0 && pic.deliverable() >= 0;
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

// Virtual time: the event thread runs the host calls the demo thread hands it.
void host_call_loop() {
    while (running.load()) {
        if (void (*call)(void*) = pending_call.load(std::memory_order_acquire)) {
            call(pending_arg);
            pending_call.store(nullptr, std::memory_order_release);
            demo_waker.wake();
            continue;
        }
        // Woken by host_call and by events_stop, never by the devices.
        if (pending_call.load() == nullptr && running.load()) loop_waker.wait_until(-1);
    }
}

// Sleeps until host time `host` with `mask`, or until woken.
void demo_sleep(std::int64_t host, const sigset_t* mask) {
    demo_sleeping = true;
    if (running.load()) demo_waker.wait_until(host, mask);
    demo_sleeping = false;
}

// Virtual time on the demo thread: up to machine time t, the events due on
// the way are raised here, in time order, and the interrupts they raise are
// taken before the clock moves on, where this wait takes interrupts. No
// further than the cap allows, if there is one.
void virtual_wait(std::int64_t t, const sigset_t* mask) {
    Clock& c = machine_clock();
    const bool takes = cpu_wait_takes_interrupts(mask);
    DirectInterrupts direct;
    while (c.now() < t && running.load(std::memory_order_relaxed)) {
        if (takes && cpu_take_interrupts()) continue;
        const std::int64_t next = next_event_time();
        const std::int64_t reach = c.capped() ? std::min(t, c.cap_at(Clock::host_now())) : t;
        if (next <= reach) {
            raise_next_event(next);
            continue;
        }
        if (reach > c.now()) c.advance(reach);
        if (reach >= t) break;
        demo_sleep(c.host_time(std::min(t, next)), mask);
    }
    // What the last event raised, before the caller goes on.
    if (takes) cpu_take_interrupts();
}

}  // namespace

void events_reset() {
    for (auto& d : due) d.store(kNoEvent);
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
    loop_thread = std::thread(mode == TimeMode::live ? live_loop : host_call_loop);
}

void events_stop() {
    running = false;
    // A demo thread still in a wait or a host call goes on.
    demo_waker.wake();
    wake_loop();
    if (!loop_thread.joinable()) return;
    loop_waker.wake();
    loop_thread.join();
}

void events_notify() { wake_loop(); }

void host_call(void (*call)(void*), void* arg) {
    // Outside its signal handlers the demo thread runs host code itself.
    if (!cpu_in_signal_handler() || clock().mode() != TimeMode::virtual_time || !running.load()) {
        call(arg);
        return;
    }
    pending_arg = arg;
    pending_call.store(call, std::memory_order_release);
    loop_waker.wake();
    sigset_t all;
    sigfillset(&all);
    while (pending_call.load(std::memory_order_acquire) != nullptr && running.load()) demo_waker.wait_until(-1, &all);
}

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
    virtual_wait(t, mask);
}

EventStats event_stats() {
    EventStats s;
    s.raised = raised_count.load();
    s.stops = stop_count.load();
    s.lost_host_ns = clock().lost_host_ns();
    return s;
}

}  // namespace machine
