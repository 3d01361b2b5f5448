// Interrupt delivery on the demo thread: the vectors, the handler
// registry, the IRQ signal as the acknowledge cycle, the device lock and
// the demo thread itself. Pacing the main flow is in pacing.cpp.
#include "machine/cpu.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "machine/board.h"
#include "machine/cpu_internal.h"
#include "machine/pic.h"
#include "machine/scheduler.h"

namespace machine {

using namespace cpu_detail;

namespace cpu_detail {
thread_local constinit bool on_demo_thread = false;
std::atomic<int> interrupt_depth{0};
thread_local constinit int device_depth = 0;
volatile sig_atomic_t deferred_slice = 0;
volatile sig_atomic_t in_signal = 0;
}  // namespace cpu_detail

namespace {

pid_t demo_pid = 0;  // the process and the demo thread, for tgkill
pid_t demo_tid = 0;

}  // namespace

// One system call (pthread_kill makes four of it); the demo thread
// outlives every signal sent to it (kicks_in_flight).
void cpu_detail::signal_demo_thread(int signal) { syscall(SYS_tgkill, demo_pid, demo_tid, signal); }

// The program's code, from the linker's symbols; the libraries are mapped
// elsewhere.
extern "C" const char __executable_start[];
extern "C" const char etext[];

bool cpu_detail::stopped_in_program(const void* context) {
#if defined(__linux__) && defined(__x86_64__)
    if (context == nullptr) return true;
    const auto* uc = static_cast<const ucontext_t*>(context);
    const auto* pc = reinterpret_cast<const char*>(uc->uc_mcontext.gregs[REG_RIP]);
    return pc >= __executable_start && pc < etext;
#else
    (void)context;
    return true;
#endif
}

namespace {

struct Registered {
    FarPointer address;
    Handler handler;
};
constexpr int kMaxHandlers = 64;
Registered registry[kMaxHandlers];
std::atomic<int> registry_count{0};
std::uint32_t next_program_offset = 0x1000;

// The protected-mode interrupt descriptor table, as selector:offset pairs.
FarPointer vectors[256];

std::thread demo_thread;
std::atomic<bool> demo_running{false};
std::atomic<bool> demo_done{false};
std::atomic<int> kicks_in_flight{0};

// The device lock, and on the demo thread the IRQ signal that came while
// it was held, raised again once it is let go.
std::mutex device_mutex;
volatile sig_atomic_t deferred_irq = 0;

std::atomic<std::uint64_t> taken[8];  // interrupts taken, by line

// Demo thread only, the IRQ signal's handler included.
volatile sig_atomic_t direct_depth = 0;  // DirectInterrupts scopes open
volatile sig_atomic_t taking = 0;        // an acknowledge cycle runs outside the signal
volatile sig_atomic_t held_off = 0;      // InterruptsOff scopes that block the signal

Handler resolve(FarPointer address) {
    int n = registry_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (registry[i].address == address) return registry[i].handler;
    return nullptr;
}

// Interrupt acknowledge: take the highest-priority line, run the handler
// its vector names, and go on while more are deliverable. Handlers never
// nest: the IRQ signal is blocked while a signal runs this, and a direct
// cycle (cpu_take_interrupts) makes the signal a no-op.
// With the model on, an interrupt of the main flow is a hold point: the
// main flow stopped running when the line was raised; after the handlers
// it is held if it is ahead.
void acknowledge_cycle(const void* context) {
    const bool paced = interrupt_entered(context);
    interrupt_depth.fetch_add(1);
    for (;;) {
        int line = pic.acknowledge();
        if (line < 0) break;
        add(taken[line], 1);
        Handler h = resolve(vectors[pic.vector_base + line]);
        if (h) h();  // a vector that names nothing is a bare IRET
    }
    interrupt_depth.fetch_sub(1);
    events_notify();
    interrupt_left(paced);
}

void on_irq_signal(int, siginfo_t*, void* context) {
    if (device_depth > 0) {
        deferred_irq = 1;  // taken when the device lock is let go
        return;
    }
    if (taking) return;  // the direct cycle under way takes the line
    int saved_errno = errno;
    InSignal here;
    acknowledge_cycle(context);
    errno = saved_errno;
}

// Interrupts off: the IRQ signal and the slice signal (no hold while a
// service holds interrupts off; the slice ends when they are back on).
void block_irq_signal(bool block) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kIrqSignal);
    sigaddset(&set, kSliceSignal);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void kick_demo_thread() {
    kicks_in_flight.fetch_add(1);
    note_kick();
    if (demo_running.load()) signal_demo_thread(kIrqSignal);
    kicks_in_flight.fetch_sub(1);
}

}  // namespace

FarPointer register_handler(Handler handler, std::uint16_t selector, std::uint32_t offset) {
    int n = registry_count.load();
    for (int i = 0; i < n; ++i)
        if (registry[i].handler == handler && registry[i].address.selector == selector)
            return registry[i].address;
    if (n == kMaxHandlers) return {};
    if (offset == 0) {
        offset = next_program_offset;
        next_program_offset += 0x10;
    }
    registry[n] = {{offset, selector}, handler};
    registry_count.store(n + 1, std::memory_order_release);
    return registry[n].address;
}

FarPointer get_vector(std::uint8_t number) {
    InterruptsOff off;
    return vectors[number];
}

void set_vector(std::uint8_t number, FarPointer handler) {
    InterruptsOff off;  // a handler never sees a half-written vector
    vectors[number] = handler;
}

void cpu_interrupt_request() {
    if (on_demo_thread) {
        cpu_check_interrupts();
        return;
    }
    kick_demo_thread();
}

void cpu_check_interrupts() {
    if (pic.deliverable() < 0) return;
    if (on_demo_thread) {
        // Taken by the wait that runs the devices, if one is open.
        if (direct_depth > 0) return;
        // Pending until the running handler returns, when it is one.
        signal_demo_thread(kIrqSignal);
    } else {
        kick_demo_thread();
    }
}

DeviceLock::DeviceLock() {
    if (device_depth++ == 0) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        device_mutex.lock();
    }
}

DeviceLock::~DeviceLock() {
    if (device_depth > 1) {
        --device_depth;
        return;
    }
    device_mutex.unlock();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    device_depth = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!on_demo_thread) return;
    if (deferred_irq) {
        deferred_irq = 0;
        signal_demo_thread(kIrqSignal);
    }
    if (deferred_slice) {
        deferred_slice = 0;
        signal_demo_thread(kSliceSignal);
    }
}

bool demo_thread_running() { return demo_running.load(); }
std::uint64_t cpu_interrupts_taken(int line) { return line >= 0 && line < 8 ? taken[line].load() : 0; }
bool cpu_on_demo_thread() { return on_demo_thread; }
int cpu_interrupt_depth() { return interrupt_depth.load(); }

// The outermost scope blocks the signals and lets them through again.
InterruptsOff::InterruptsOff() : blocked_(on_demo_thread && interrupt_depth.load() == 0) {
    if (!blocked_) return;
    if (held_off == 0) block_irq_signal(true);
    held_off = held_off + 1;
}

InterruptsOff::~InterruptsOff() {
    if (!blocked_) return;
    held_off = held_off - 1;
    if (held_off == 0) block_irq_signal(false);
}

DirectInterrupts::DirectInterrupts() : open_(on_demo_thread) {
    if (open_) direct_depth = direct_depth + 1;
}

// A line raised in the scope that nobody took is signalled as usual: it is
// taken when the signal is next open.
DirectInterrupts::~DirectInterrupts() {
    if (!open_) return;
    direct_depth = direct_depth - 1;
    if (direct_depth == 0 && pic.deliverable() >= 0) signal_demo_thread(kIrqSignal);
}

bool cpu_wait_takes_interrupts(const sigset_t* mask) {
    if (!on_demo_thread || interrupt_depth.load() != 0) return false;
    return mask != nullptr ? !sigismember(mask, kIrqSignal) : held_off == 0;
}

bool cpu_in_signal_handler() { return on_demo_thread && in_signal > 0; }

bool cpu_take_interrupts() {
    if (!on_demo_thread || taking || device_depth > 0 || interrupt_depth.load() != 0 || pic.deliverable() < 0)
        return false;
    taking = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    acknowledge_cycle(nullptr);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    taking = 0;
    return true;
}

void cpu_power_on() {
    static bool installed = false;
    if (!installed) {
        // Every thread the process starts from here on inherits the block;
        // only the demo thread lifts it.
        block_irq_signal(true);
        // Neither handler runs inside the other; a hold opens the IRQ
        // signal on purpose.
        const auto install = [](int signal, void (*handler)(int, siginfo_t*, void*), int kept_out) {
            struct sigaction sa {};
            sa.sa_sigaction = handler;
            sigemptyset(&sa.sa_mask);
            sigaddset(&sa.sa_mask, kept_out);
            sa.sa_flags = SA_RESTART | SA_SIGINFO;
            sigaction(signal, &sa, nullptr);
        };
        install(kIrqSignal, on_irq_signal, kSliceSignal);
        install(kSliceSignal, on_slice_signal, kIrqSignal);
        installed = true;
    }
    for (auto& v : vectors) v = {};
    for (auto& t : taken) t = 0;
}

void start_demo_thread(std::function<void()> entry) {
    demo_done = false;
    demo_thread = std::thread([entry = std::move(entry)] {
        on_demo_thread = true;
        demo_pid = getpid();
        demo_tid = gettid();
        prepare_pacing();
        demo_running = true;
        block_irq_signal(false);
        cpu_check_interrupts();  // lines raised before the thread ran
        entry();
        block_irq_signal(true);
        stop_pacing();
        demo_running = false;
        while (kicks_in_flight.load() != 0) std::this_thread::yield();
        on_demo_thread = false;
        demo_done = true;
    });
}

bool demo_thread_finished() { return demo_done.load(); }

void join_demo_thread() {
    if (demo_thread.joinable()) demo_thread.join();
}

}  // namespace machine
