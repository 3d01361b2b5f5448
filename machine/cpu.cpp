#include "machine/cpu.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "machine/pic.h"

namespace machine {

namespace {

constexpr int kIrqSignal = SIGUSR1;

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
pthread_t demo_id;
thread_local bool on_demo_thread = false;
volatile sig_atomic_t interrupt_depth = 0;

Handler resolve(FarPointer address) {
    int n = registry_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (registry[i].address == address) return registry[i].handler;
    return nullptr;
}

// Interrupt acknowledge: the signal arrives with further IRQ signals
// blocked, so handlers never nest. Take the highest-priority line, run the
// handler its vector names, and go on while more are deliverable.
void on_irq_signal(int) {
    int saved_errno = errno;
    interrupt_depth = interrupt_depth + 1;
    for (;;) {
        int line = pic.acknowledge();
        if (line < 0) break;
        Handler h = resolve(vectors[pic.vector_base + line]);
        if (h) h();  // a vector that names nothing is a bare IRET
    }
    interrupt_depth = interrupt_depth - 1;
    errno = saved_errno;
}

void block_irq_signal(bool block) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kIrqSignal);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void kick_demo_thread() {
    kicks_in_flight.fetch_add(1);
    if (demo_running.load()) pthread_kill(demo_id, kIrqSignal);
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
        // Pending until the running handler returns, when it is one.
        pthread_kill(pthread_self(), kIrqSignal);
    } else {
        kick_demo_thread();
    }
}

InterruptsOff::InterruptsOff() : blocked_(on_demo_thread && interrupt_depth == 0) {
    if (blocked_) block_irq_signal(true);
}

InterruptsOff::~InterruptsOff() {
    if (blocked_) block_irq_signal(false);
}

void cpu_power_on() {
    static bool installed = false;
    if (!installed) {
        // Every thread the process starts from here on inherits the block;
        // only the demo thread lifts it.
        block_irq_signal(true);
        struct sigaction sa {};
        sa.sa_handler = on_irq_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(kIrqSignal, &sa, nullptr);
        installed = true;
    }
    for (auto& v : vectors) v = {};
}

void start_demo_thread(std::function<void()> entry) {
    demo_done = false;
    demo_thread = std::thread([entry = std::move(entry)] {
        on_demo_thread = true;
        demo_id = pthread_self();
        demo_running = true;
        block_irq_signal(false);
        cpu_check_interrupts();  // lines raised before the thread ran
        entry();
        block_irq_signal(true);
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
