// The machine's one queue of timed device events, on machine time.
//
// Each device keeps at most one event posted: the time of the next thing
// it does by itself (the timer's next tick, the card's next chunk or the
// end of its transfer, the display's next retrace). The queue raises them
// in time order, moving the clock to each; a device's handler does its
// work and posts its next event. No device has a thread of its own: in a
// test the queue runs on the test's thread (manual time); otherwise the
// clock is kept as its mode says:
//
// - live: on the machine's event thread. The clock follows the host; the
//   thread sleeps until the next event is due. While an interrupt it
//   raised has not been taken by the demo thread, the clock stands still.
// - virtual: on the demo thread itself, in its waits. The clock moves as
//   far as the demo thread lets it (its work, as the processor model
//   counts it, or a wait in the machine) and no further than the cap,
//   raising each event on the way and taking the interrupt it raised
//   before going on. The event thread then only runs the host's code
//   (host_call) that may lock and allocate where the demo thread, in a
//   signal handler, may not.
#pragma once

#include <signal.h>

#include <cstdint>

namespace machine {

enum EventSource : int { kTimerEvent, kCardEvent, kRetraceEvent, kEventSources };
inline constexpr std::int64_t kNoEvent = INT64_MAX;
// A device's handler, called with the machine time its event was due.
using EventHandler = void (*)(std::int64_t due);

// Nothing posted; handlers as given. Power-on only.
void events_reset();
void set_event_handler(int source, EventHandler handler);
// Posts (or moves) the device's event: any thread, signal handlers too.
void post_event(int source, std::int64_t t);
void cancel_event(int source);
std::int64_t event_time(int source);
std::int64_t next_event_time();

// Raises the earliest event due at or before `limit`, if there is one:
// the clock moves to its time first. True when one was raised.
bool raise_next_event(std::int64_t limit);

// Manual time: raises every event due up to t in order, then moves the
// clock to t. The calling thread runs the devices.
void run_until(std::int64_t t);

// The event thread, for live and virtual time.
void events_start();
void events_stop();
// The demo thread took an interrupt or its handlers returned, or a device
// was given new work: the event thread looks again. Async-signal-safe.
void events_notify();

// Runs call(arg) where the host's code may run: on the calling thread,
// unless that is the demo thread in one of its signal handlers in virtual
// time; then on the event thread, while the demo thread waits with its
// signals held. For the sound card's sink and the retrace watchers.
void host_call(void (*call)(void*), void* arg);

// Waits until machine time t. On the demo thread in virtual time the
// machine's time may pass up to t meanwhile; `mask` is the signal mask to
// wait with (null: the thread's own). In manual time it runs the machine
// to t. Elsewhere it only waits.
void machine_wait_until(std::int64_t t, const sigset_t* mask = nullptr);

struct EventStats {
    std::uint64_t raised = 0;   // events raised
    std::uint64_t stops = 0;    // live: times the clock stood for an untaken interrupt
    std::int64_t lost_host_ns = 0;  // live: host time lost in stops not made up
};
EventStats event_stats();

}  // namespace machine
