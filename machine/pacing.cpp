// The main flow's pace under the processor speed model: slices ended by a
// host timer, holds until machine time has caught up with the work done,
// and the waits inside the machine that are not work.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>

#include "machine/board.h"
#include "machine/cpu.h"
#include "machine/cpu_internal.h"
#include "machine/cpu_model.h"
#include "machine/scheduler.h"

namespace machine {

using namespace cpu_detail;

namespace {

// Demo thread only, signal handlers included.
double pace_ratio = 0;                   // set before the demo thread starts
bool pace_wanted = false;                // a model is asked for (its ratio may come later)
std::function<double()> pending_ratio;   // the ratio, once measured; called when the model takes over
std::int64_t (*work_clock)() = nullptr;  // virtual time: the demo thread's CPU time
bool model_started = false;              // virtual time: the model has taken over
std::atomic<bool> pacing{false};         // the running demo thread is paced
Pacer pacer;
volatile sig_atomic_t pace_busy = 0;  // a hold point is being worked out (or holds)
volatile sig_atomic_t slice_ended_busy = 0;  // the slice signal came while it was
volatile sig_atomic_t holding = 0;
volatile sig_atomic_t main_flow_waiting = 0;
std::int64_t resume_host = 0;     // host ns at which the main flow last went on
std::int64_t resume_cpu = 0;      // the demo thread's CPU time then
std::int64_t slice_end_host = 0;  // host ns at which the slice timer fires
timer_t slice_timer;
bool slice_timer_made = false;
sigset_t hold_mask;  // the demo thread's mask with the IRQ signal open
// Host ns of the first kick not yet taken: when the main flow stopped
// running for an interrupt, however long the signal took to arrive.
std::atomic<std::int64_t> kick_host{0};

struct Counters {
    std::atomic<std::uint64_t> hold_points{0};
    std::atomic<std::uint64_t> holds{0};
    std::atomic<std::int64_t> held_host_ns{0};
    std::atomic<std::int64_t> ran_host_ns{0};
    std::atomic<std::uint64_t> served_in_holds{0};
    void reset() {
        hold_points = 0;
        holds = 0;
        held_host_ns = 0;
        ran_host_ns = 0;
        served_in_holds = 0;
    }
};
Counters counters;

bool virtual_time() { return clock().mode() == TimeMode::virtual_time; }
std::int64_t work_now() { return work_clock ? work_clock() : thread_cpu_ns(); }

// Plain stores to the pacer's state stay between the flag's store and clear.
void enter_pacing() {
    pace_busy = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
// A slice that ended while the pacer was busy, after the new slice had been
// armed (a host that stopped the thread that long), would be lost with its
// one-shot timer, and a main flow that makes no calls into the machine
// would then run on with machine time standing: it is ended here instead.
void leave_pacing() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pace_busy = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!slice_ended_busy) return;
    slice_ended_busy = 0;
    if (pacing.load(std::memory_order_relaxed) && !main_flow_waiting && Clock::host_now() >= slice_end_host)
        signal_demo_thread(kSliceSignal);
}

// The main flow itself is running (not a handler, not held, not waiting in
// the machine) and the model is on.
bool main_flow_paced() {
    return pacing.load(std::memory_order_relaxed) && on_demo_thread && interrupt_depth.load() == 0 && !pace_busy &&
           !main_flow_waiting;
}

void arm_slice(std::int64_t host_ns) {
    itimerspec its{};
    its.it_value.tv_sec = time_t(host_ns / 1000000000);
    its.it_value.tv_nsec = long(host_ns % 1000000000);
    slice_end_host = Clock::host_now() + host_ns;
    timer_settime(slice_timer, 0, &its, nullptr);
}

void disarm_slice() {
    itimerspec its{};
    timer_settime(slice_timer, 0, &its, nullptr);
}

// The main flow stopped running at host time `stopped`: count the time it
// ran since it last went on, but never more than the CPU time the thread
// had (the host may have run something else meanwhile). In virtual time
// the CPU time is what counts.
void count_run(std::int64_t stopped) {
    add(counters.hold_points, 1);
    const std::int64_t cpu = work_now();
    const std::int64_t ran = virtual_time() ? cpu - resume_cpu : std::min(stopped - resume_host, cpu - resume_cpu);
    if (ran <= 0) return;
    pacer.ran(ran);
    add(counters.ran_host_ns, ran);
}

// Sleeps until machine time `until` with the IRQ signal open, so that
// interrupts are delivered during the hold.
void hold_until(std::int64_t until) {
    disarm_slice();
    holding = 1;
    const std::int64_t start = Clock::host_now();
    if (virtual_time()) {
        machine_wait_until(until, &hold_mask);
    } else {
        // The clock may stand for a while (an untaken interrupt): the
        // host time it comes at is looked at again after each sleep.
        while (clock().now() < until) {
            const std::int64_t now = Clock::host_now();
            const std::int64_t left = std::max<std::int64_t>(clock().host_time(until) - now, 100'000);
            timespec ts{time_t(left / 1000000000), long(left % 1000000000)};
            ppoll(nullptr, 0, &ts, &hold_mask);
        }
    }
    holding = 0;
    add(counters.holds, 1);
    add(counters.held_host_ns, Clock::host_now() - start);
}

void hold_if_ahead() {
    const std::int64_t until = pacer.due(clock().now());
    if (until >= 0) hold_until(until);
}

// Virtual time: a hold inside a signal handler waits for the devices'
// events, and those for the host's code (a recording's sink and retrace
// watcher), which may take the allocator's or stdio's lock. If the signal
// stopped the main flow inside a library, it may hold that very lock: the
// hold is put off to a slice shortly after, where the main flow is likely
// in its own code again, and is held there for all the work since (the
// work is counted at the next point). After puts-off for some 40 ms it
// holds anyway, so that a main flow that only polls a library still lets
// time move.
constexpr std::int64_t kPutOffHostNs = 20'000;
constexpr int kMaxPutOffs = 2000;
volatile sig_atomic_t put_off = 0;  // slices put off since the last point

bool may_hold_in(const void* context) {
    return !virtual_time() || put_off >= kMaxPutOffs || stopped_in_program(context);
}

// The main flow goes on: a new slice from here.
void go_on() {
    put_off = 0;
    arm_slice(pacer.slice_host_ns(clock().now()));
    resume_cpu = work_now();
    resume_host = Clock::host_now();
}

void hold_point() {
    enter_pacing();
    count_run(Clock::host_now());
    hold_if_ahead();
    go_on();
    leave_pacing();
}

}  // namespace

namespace cpu_detail {

// The slice timer fired: the main flow ran until then.
void on_slice_signal(int, siginfo_t*, void* context) {
    if (pace_busy) slice_ended_busy = 1;  // seen when the pacer is done
    if (!main_flow_paced()) return;       // the point that holds it re-arms the timer
    if (device_depth > 0) {
        deferred_slice = 1;
        return;
    }
    if (!may_hold_in(context)) {
        put_off = put_off + 1;
        arm_slice(kPutOffHostNs);
        return;
    }
    const int saved_errno = errno;
    InSignal here;
    const std::int64_t entered = Clock::host_now();
    enter_pacing();
    count_run(std::clamp(slice_end_host, resume_host, entered));
    hold_if_ahead();
    go_on();
    leave_pacing();
    errno = saved_errno;
}

// The demo thread starts: the timer and the hold's mask, ready for the
// show; the main flow runs flat out until cpu_start_pacing.
void prepare_pacing() {
    kick_host = 0;
    counters.reset();
    pace_busy = 0;
    holding = 0;
    main_flow_waiting = 0;
    model_started = false;
    if (!pace_wanted && !virtual_time()) return;
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = kSliceSignal;
    ev._sigev_un._tid = gettid();  // sigev_notify_thread_id, where the C library names it
    // Host time, not the thread's CPU time: a CPU-time timer fires only at
    // the kernel's tick, milliseconds of work apart.
    slice_timer_made = timer_create(CLOCK_MONOTONIC, &ev, &slice_timer) == 0;  // none: flat out
    pthread_sigmask(SIG_SETMASK, nullptr, &hold_mask);
    sigdelset(&hold_mask, kIrqSignal);
    sigaddset(&hold_mask, kSliceSignal);
    if (virtual_time()) {
        // Machine time is the main flow's work from the start, at the
        // host's own speed until the model takes over (with the clock's
        // factor, as a live clock at that speed would count it).
        pacer.start(clock().speed(), clock().now());
        go_on();
        pacing = true;
    }
}

void stop_pacing() {
    pacing = false;
    if (slice_timer_made) timer_delete(slice_timer);
    slice_timer_made = false;
}

void note_kick() {
    if (!pacing.load(std::memory_order_relaxed)) return;
    std::int64_t none = 0;
    kick_host.compare_exchange_strong(none, Clock::host_now());
}

bool interrupt_entered(const void* context) {
    const std::int64_t kicked = kick_host.exchange(0);
    const bool paced = main_flow_paced() && may_hold_in(context);
    if (paced) {
        const std::int64_t entered = Clock::host_now();
        enter_pacing();
        count_run(kicked ? std::clamp(kicked, resume_host, entered) : entered);
    } else if (holding) {
        add(counters.served_in_holds, 1);
    }
    return paced;
}

void interrupt_left(bool paced) {
    if (!paced) return;
    hold_if_ahead();
    go_on();
    leave_pacing();
}

}  // namespace cpu_detail

void cpu_set_pace_ratio(double ratio) {
    pace_ratio = ratio > 0 ? ratio : 0;
    pace_wanted = pace_ratio > 0;
    pending_ratio = nullptr;
}

void cpu_set_pace_ratio_source(std::function<double()> ratio) {
    pace_ratio = 0;
    pace_wanted = true;
    pending_ratio = std::move(ratio);
}
void cpu_set_work_clock(std::int64_t (*clock)()) { work_clock = clock; }

void cpu_start_pacing() {
    if (!on_demo_thread || interrupt_depth.load() != 0) return;
    if (pending_ratio) {
        // Measured beside the start-up; waited for here if not done yet.
        const double r = pending_ratio();
        pace_ratio = r > 0 && std::isfinite(r) ? r : 0;
        pending_ratio = nullptr;
    }
    if (virtual_time()) {
        // The main flow has been counted at the host's speed: from here at
        // the model's (native stays at the host's).
        if (model_started || !main_flow_paced()) return;
        model_started = true;
        hold_point();
        enter_pacing();
        pacer.start(pace_ratio > 0 ? pace_ratio : clock().speed(), clock().now());
        go_on();
        leave_pacing();
        return;
    }
    if (!slice_timer_made || pacing.load()) return;
    // A hold shorter than a few host microseconds costs more than it is worth.
    const auto min_hold = std::int64_t(20'000 * clock().speed());
    pacer.start(pace_ratio, clock().now(), min_hold);
    go_on();
    pacing = true;
}

// A call ends the slice early only when the slice is used up anyway: a run
// of calls (a palette's 768 DAC writes) then costs one clock read each.
void cpu_call_point() {
    if (main_flow_paced() && Clock::host_now() >= slice_end_host) hold_point();
}

// A read may be a poll for a status that changes with machine time: the
// work since the last point is paid for as soon as it is worth a hold, so
// machine time moves along with the polls.
// In virtual time a read costs what the work before it cost, paid at the
// next point; a poll that waits for machine time waits in the machine.
void cpu_read_point() {
    if (!main_flow_paced() || virtual_time()) return;
    if (pacer.ratio() * double(Clock::host_now() - resume_host) >= double(pacer.min_hold())) hold_point();
}

MainFlowWait::MainFlowWait() : active_(main_flow_paced()) {
    if (!active_) return;
    enter_pacing();
    count_run(Clock::host_now());
    hold_if_ahead();
    disarm_slice();
    main_flow_waiting = 1;
    leave_pacing();
}

MainFlowWait::~MainFlowWait() {
    if (!active_) return;
    enter_pacing();
    main_flow_waiting = 0;
    pacer.waited(clock().now());
    go_on();
    leave_pacing();
}

PaceStats cpu_pace_stats() {
    PaceStats s;
    s.ratio = pace_ratio;
    s.hold_points = counters.hold_points.load();
    s.holds = counters.holds.load();
    s.held_host_ns = counters.held_host_ns.load();
    s.ran_host_ns = counters.ran_host_ns.load();
    s.served_in_holds = counters.served_in_holds.load();
    return s;
}

}  // namespace machine
