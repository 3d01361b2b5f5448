// What interrupt delivery (cpu.cpp) and the main flow's pacing
// (pacing.cpp) share. Only those two files include this.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace machine::cpu_detail {

constexpr int kIrqSignal = SIGUSR1;
// The end of a main-flow slice, from a host timer aimed at the demo thread.
constexpr int kSliceSignal = SIGUSR2;

// A counter that only the demo thread adds to, read from any thread: a
// plain load and store, no locked instruction.
template <typename T>
void add(std::atomic<T>& c, std::type_identity_t<T> n) {
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Kept by delivery.
extern thread_local constinit bool on_demo_thread;
extern std::atomic<int> interrupt_depth;             // demo thread's handlers under way
extern thread_local constinit int device_depth;      // the device lock's depth on this thread
extern volatile sig_atomic_t deferred_slice;         // a slice signal came while the lock was held
extern volatile sig_atomic_t in_signal;              // the demo thread's signal handlers under way

// Counts a signal handler of the demo thread while it runs.
struct InSignal {
    InSignal() { in_signal = in_signal + 1; }
    ~InSignal() { in_signal = in_signal - 1; }
    InSignal(const InSignal&) = delete;
    InSignal& operator=(const InSignal&) = delete;
};
// Raises `signal` on the demo thread (one system call).
void signal_demo_thread(int signal);
// Whether a signal stopped the demo thread in the program's own code, given
// the handler's context: not in a library, whose locks (the allocator's,
// stdio's) it may then hold.
bool stopped_in_program(const void* context);

// Kept by pacing, called by delivery on the demo thread.
void prepare_pacing();  // the demo thread starts
void stop_pacing();     // the demo thread ends
void on_slice_signal(int, siginfo_t*, void* context);
// A device kicks the demo thread for an interrupt (any thread).
void note_kick();
// Around the handlers an interrupt runs: with the model on, an interrupt
// of the main flow is a hold point. `interrupt_entered` says whether it
// was; `interrupt_left` is given that answer. `context`: the IRQ signal's,
// null for an acknowledge cycle outside it.
bool interrupt_entered(const void* context);
void interrupt_left(bool paced);

}  // namespace machine::cpu_detail
