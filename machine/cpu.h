// The CPU as far as the demo needs one: the interrupt vector table, the
// registry that names handler functions by far pointers, and interrupt
// delivery on the demo thread by a POSIX signal whose handler is the
// interrupt acknowledge cycle.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>

#include "platform/pc.h"

namespace machine {

using FarPointer = brimvale::pc::FarPointer;
using Handler = brimvale::pc::Handler;

inline constexpr std::uint16_t kProgramCodeSelector = 0x0170;
inline constexpr std::uint16_t kBiosSelector = 0xF000;

// Names a handler by a far pointer in the given code selector; the same
// function always gets the same pointer. BIOS handlers pass their own
// fixed offset; program handlers get the next free one.
FarPointer register_handler(Handler handler, std::uint16_t selector, std::uint32_t offset = 0);

FarPointer get_vector(std::uint8_t number);
void set_vector(std::uint8_t number, FarPointer handler);

// A device raised a line: make the demo thread take it (any thread).
void cpu_interrupt_request();
// The PIC's state changed on the demo thread (EOI, mask): deliver what is
// now deliverable, unless interrupts are held off.
void cpu_check_interrupts();

// Device state that the machine's event thread and the port handlers share
// is changed under this lock. On the demo thread an interrupt waits while
// it is held, as one OUT instruction is never split by an interrupt: a
// handler never finds a device half-changed, nor the lock held under it.
// Nests.
class DeviceLock {
public:
    DeviceLock();
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
};

// What the event queue asks of the CPU (any thread): whether the demo
// thread runs, is the calling thread, and how deep in handlers it is.
bool demo_thread_running();
bool cpu_on_demo_thread();
int cpu_interrupt_depth();
// Interrupts the demo thread took on a line since power-on.
std::uint64_t cpu_interrupts_taken(int line);

// Holds interrupts off on the demo thread for a BIOS or DOS service, as
// their CLI does. Nests; a no-op on other threads.
class InterruptsOff {
public:
    InterruptsOff();
    ~InterruptsOff();
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    bool blocked_;
};

// Virtual time: the demo thread, waiting in the machine, runs the devices
// itself and takes the interrupts they raise there and then, without a
// signal. While a scope is open, a line raised on the demo thread sends
// no signal; the waiting code takes it with cpu_take_interrupts, and one
// left untaken is signalled when the last scope closes. Nests.
class DirectInterrupts {
public:
    DirectInterrupts();
    ~DirectInterrupts();
    DirectInterrupts(const DirectInterrupts&) = delete;
    DirectInterrupts& operator=(const DirectInterrupts&) = delete;

private:
    bool open_;
};
// Whether a wait on the demo thread with this signal mask (null: the
// thread's own) takes interrupts: the main flow's, with them open.
bool cpu_wait_takes_interrupts(const sigset_t* mask);
// On the demo thread, inside the handler of one of its signals: where the
// code it stopped may hold a lock of the C library's (malloc's), so that
// only async-signal-safe work may be done.
bool cpu_in_signal_handler();
// The acknowledge cycle, run by the waiting demo thread itself; false when
// nothing was deliverable or it may not run here.
bool cpu_take_interrupts();

// ---- the processor speed model (machine/cpu_model.h) ----
//
// The main flow runs in slices: a host timer stops it after a slice's worth
// of work, and there, at the end of each interrupt it was interrupted by,
// and at each of its calls into the machine, it is held back until machine
// time has caught up with the work it did. A hold sleeps with interrupts
// open, so they are still served on time. Handlers are never held.

// Machine ns the modelled processor needs for one host ns of main-flow
// work; 0 runs the main flow flat out (in virtual time: the clock's speed
// factor in machine ns for each ns of the demo thread's CPU time, as a live
// clock at that speed would count it). Set before the demo starts.
void cpu_set_pace_ratio(double ratio);
// The same, the ratio given by `ratio` when the model takes over (it may
// wait there for a measurement made beside the start-up).
void cpu_set_pace_ratio_source(std::function<double()> ratio);
// Virtual time: the clock of the demo thread's CPU time; null for its own.
void cpu_set_work_clock(std::int64_t (*work_clock)());

// The model takes over from here (the main flow, on the demo thread). The
// start-up before it (reading and checking files, the console prompt,
// loading the music) runs at the host's speed: its cost here is the host's
// files and memory paging, for which the model has no figures (in virtual
// time it counts as its CPU time). Called when the first part installs its
// timer handler.
void cpu_start_pacing();

// A call of the main flow into the machine (port writes, services): a hold
// point. A no-op elsewhere and when flat out.
void cpu_call_point();
// A port read of the main flow: a hold point at a finer grain, since the
// main flow may be polling a status that only machine time changes.
void cpu_read_point();

// The main flow waits inside the machine (for a retrace, for a key): the
// time it waits is the machine's, not work. Holds first if the main flow is
// ahead. A no-op off the main flow.
class MainFlowWait {
public:
    MainFlowWait();
    ~MainFlowWait();
    MainFlowWait(const MainFlowWait&) = delete;
    MainFlowWait& operator=(const MainFlowWait&) = delete;

private:
    bool active_;
};

// What the model did in the current or last demo run.
struct PaceStats {
    double ratio = 0;                  // as set, 0 when flat out
    std::uint64_t hold_points = 0;     // points at which a hold was considered
    std::uint64_t holds = 0;           // holds slept
    std::int64_t held_host_ns = 0;     // host time slept in holds
    std::int64_t ran_host_ns = 0;      // host time the main flow was counted as running
    std::uint64_t served_in_holds = 0; // interrupt deliveries during holds
};
PaceStats cpu_pace_stats();

void cpu_power_on();   // vectors to their BIOS defaults, signal handlers installed
void start_demo_thread(std::function<void()> entry);
bool demo_thread_finished();
void join_demo_thread();

}  // namespace machine
