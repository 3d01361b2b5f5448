// Virtual time: a small show on the demo thread (a timer, the sound card
// streaming blocks that record what its handler saw, a main flow that
// waits for the display), run with the demo thread's work counted by a
// fake clock. However the host's time is spread (what each stretch of work
// costs, a sink that keeps the machine waiting), the card's stream, the
// ticks and the retraces come out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "machine/cpu.h"
#include "machine/cpu_model.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace pc = brimvale::pc;

namespace {

constexpr std::uint16_t kBase = 0x220;
constexpr std::uint16_t kBlock = 160;  // 20 ms at 8000 Hz
constexpr std::uint32_t kBuffers[2] = {0x20000, 0x21000};
constexpr int kBlocks = 100;

volatile int blocks = 0;
volatile int ticks = 0;
volatile int playing = 0;

void dsp_write(std::uint8_t b) {
    while (pc::inp(kBase + 0xC) & 0x80) {
    }
    pc::outp(kBase + 0xC, b);
}

void start_block(int i) {
    const std::uint32_t a = kBuffers[i];
    pc::outp(0x0A, 5);
    pc::outp(0x0C, 0);
    pc::outp(0x0B, 0x49);
    pc::outp(0x02, std::uint8_t(a));
    pc::outp(0x02, std::uint8_t(a >> 8));
    pc::outp(0x03, std::uint8_t(kBlock - 1));
    pc::outp(0x03, std::uint8_t((kBlock - 1) >> 8));
    pc::outp(0x83, std::uint8_t(a >> 16));
    pc::outp(0x0A, 1);
    dsp_write(0x14);
    dsp_write(std::uint8_t(kBlock - 1));
    dsp_write(std::uint8_t((kBlock - 1) >> 8));
}

// Starts the next block at once, then fills the other buffer with what
// it saw: the stream records the order of the two interrupts.
void card_handler() {
    pc::inp(kBase + 0xE);
    playing = 1 - playing;
    start_block(playing);
    std::uint8_t* next = pc::physical_memory(kBuffers[1 - playing]);
    for (int i = 0; i < kBlock; ++i) next[i] = std::uint8_t(blocks * 3 + ticks + (i & 1));
    blocks = blocks + 1;
    pc::outp(0x20, 0x20);
}

void timer_handler() {
    ticks = ticks + 1;
    pc::outp(0x20, 0x20);
}

void wait_retrace_start() {
    while (pc::inp(0x3DA) & 0x08) {
    }
    while (!(pc::inp(0x3DA) & 0x08)) {
    }
}

// The card's handler on its line, the card reset, its speaker on at 8000
// Hz, and the first block started.
void start_card() {
    pc::dos_set_vector(13, pc::handler_address(card_handler));
    pc::outp(0x21, std::uint8_t(pc::inp(0x21) & ~0x20));
    pc::outp(kBase + 6, 1);
    pc::outp(kBase + 6, 0);
    while (pc::inp(kBase + 0xA) != 0xAA) {
    }
    dsp_write(0xD1);
    dsp_write(0x40);
    dsp_write(131);
    for (std::uint32_t a : kBuffers)
        for (int i = 0; i < kBlock; ++i) pc::physical_memory(a)[i] = 0x80;
    start_block(0);
}

void stop_card() {
    pc::outp(0x21, std::uint8_t(pc::inp(0x21) | 0x20));
    dsp_write(0xD3);
}

// ---- the host's side ----

std::atomic<std::int64_t> fake_cpu{0};
std::atomic<std::uint64_t> rng{1};
std::int64_t max_step = 0;

// Each look at the clock finds a pseudo-random stretch of work done.
std::int64_t fake_work() {
    std::uint64_t x = rng.load();
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    rng.store(x);
    return fake_cpu.fetch_add(max_step > 0 ? std::int64_t(x % std::uint64_t(max_step)) : 0);
}

struct Sink final : machine::AudioSink {
    std::vector<std::uint8_t> bytes;
    bool slow = false;
    void play(const std::uint8_t* b, std::size_t n, double) override {
        bytes.insert(bytes.end(), b, b + n);
        // A host that keeps the machine waiting now and then.
        if (slow && bytes.size() % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
};

struct Retraces final : machine::RetraceWatcher {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> last{0};
    std::atomic<bool> in_order{true};
    void retrace(std::uint64_t k, std::int64_t) override {
        if (count.load() > 0 && k != last.load() + 1) in_order = false;
        last = k;
        ++count;
    }
};

struct Outcome {
    std::vector<std::uint8_t> stream;
    int frames = 0;
    int ticks = 0;
    std::uint64_t retraces = 0;
    std::int64_t ended_at = 0;
};

Outcome run_show(std::uint64_t seed, std::int64_t step, bool slow_sink) {
    rng = seed;
    max_step = step;
    fake_cpu = 0;
    blocks = 0;
    ticks = 0;
    playing = 0;
    machine::Config config;
    config.time = machine::TimeMode::virtual_time;
    config.work_clock = fake_work;  // native: a machine ns for each ns of it
    machine::power_on(config);
    Sink sink;
    sink.slow = slow_sink;
    Retraces retraces;
    machine::set_audio_sink(&sink);
    machine::watch_retraces(&retraces);
    Outcome out;
    machine::start_demo([&out] {
        pc::dos_set_vector(8, pc::handler_address(timer_handler));
        pc::outp(0x43, 0x36);
        pc::outp(0x40, 0x37);
        pc::outp(0x40, 0x5D);  // about 50 a second, beside the card's 50
        start_card();
        while (blocks < kBlocks) {
            wait_retrace_start();
            ++out.frames;
        }
        stop_card();
        out.ticks = ticks;
        out.ended_at = machine::clock().now();
    });
    machine::join_demo();
    machine::unwatch_retraces(&retraces);
    machine::power_off();
    machine::set_audio_sink(nullptr);
    out.stream = sink.bytes;
    out.retraces = retraces.count.load();
    EXPECT_TRUE(retraces.in_order.load());
    return out;
}

TEST(VirtualTime, TheShowIsTheSameHoweverTheHostsTimeIsSpread) {
    const Outcome first = run_show(1, 0, false);
    // 100 blocks of 20 ms: two seconds of machine time, 140 retraces.
    EXPECT_GE(first.stream.size(), std::size_t(kBlocks) * kBlock);
    EXPECT_NEAR(double(first.ended_at), 2.0e9, 0.05e9);
    EXPECT_NEAR(double(first.retraces), 140, 2);
    EXPECT_NEAR(double(first.ticks), 100, 2);
    EXPECT_NEAR(double(first.frames), 140, 3) << "a main flow that waits for the display sees every retrace";

    const struct {
        std::uint64_t seed;
        std::int64_t step;
        bool slow_sink;
    } cases[] = {
        {2, 20'000, false},   // work in stretches of up to 20 us
        {3, 400'000, false},  // and of up to 0.4 ms
        {4, 100'000, true},   // a sink that keeps the machine waiting
    };
    for (const auto& c : cases) {
        const Outcome again = run_show(c.seed, c.step, c.slow_sink);
        EXPECT_EQ(again.stream, first.stream) << c.seed;
        EXPECT_EQ(again.ticks, first.ticks) << c.seed;
        EXPECT_EQ(again.retraces, first.retraces) << c.seed;
        EXPECT_EQ(again.frames, first.frames) << c.seed;
        EXPECT_EQ(again.ended_at, first.ended_at) << c.seed;
    }
}

}  // namespace

namespace {

std::atomic<std::int64_t> counted_work{0};
std::int64_t steady_work() { return counted_work.load(); }

// Virtual time on a modelled processor whose work is counted_work: with one
// host ns a unit, 1000 machine ns for each ns of work.
void power_on_counted() {
    counted_work = 0;
    machine::Config config;
    config.time = machine::TimeMode::virtual_time;
    config.work_clock = steady_work;
    config.cpu_units_per_second = 1e6;
    config.host_ns_per_unit = 1;
    machine::power_on(config);
}

// A main flow that never waits, on a modelled processor: machine time is
// its work at the model's rate (here a machine millisecond for each
// microsecond of it), before the model takes over at the host's own.
TEST(VirtualTime, MachineTimeIsTheMainFlowsWorkAtTheModelsRate) {
    power_on_counted();
    std::int64_t work = 0, machine_time = 0;
    std::int64_t before_model = 0;
    std::int64_t longest_step = 0;  // machine time between two turns of the busy loop
    machine::start_demo([&] {
        static volatile int sink [[maybe_unused]];
        const std::int64_t t0 = machine::clock().now();
        const std::int64_t w0 = counted_work.load();
        while (counted_work.load() - w0 < 200'000) {
            for (int i = 0; i < 200; ++i) sink = i;
            counted_work += 1000;  // a microsecond of work
            pc::outp(0x80, 0);
        }
        pc::dos_set_vector(8, pc::handler_address(timer_handler));  // the model takes over, once paid up
        const std::int64_t t1 = machine::clock().now();
        before_model = t1 - t0;
        const std::int64_t w1 = counted_work.load();
        std::int64_t last = t1;
        while (machine::clock().now() - t1 < 500'000'000) {
            for (int i = 0; i < 2000; ++i) sink = i;
            counted_work += 1000;
            pc::outp(0x80, 0);
            const std::int64_t now = machine::clock().now();
            longest_step = std::max(longest_step, now - last);
            last = now;
        }
        machine_time = machine::clock().now() - t1;
        work = counted_work.load() - w1;
    });
    machine::join_demo();
    machine::power_off();
    // At the host's speed: a machine ns for each ns of work (what is less
    // than a hold is carried).
    EXPECT_LE(before_model, 200'000);
    EXPECT_GE(before_model, 200'000 - machine::Pacer::kMinHoldNs);
    // At the model's: 1000 for one, give or take a slice of work not yet
    // paid for at the end.
    EXPECT_LE(double(machine_time), 1000.0 * double(work));
    EXPECT_GE(double(machine_time), 1000.0 * double(work) - double(machine::Pacer::kSliceNs) - 1e6);
    // Paid for in small steps, slices of host time apart (a timer on the
    // thread's CPU time would fire only at the kernel's tick, and machine
    // time would move in steps of seconds): a turn of the loop is a
    // microsecond or more here, a slice at most a tenth of a millisecond.
    EXPECT_LE(longest_step, 250'000'000);
}

}  // namespace

namespace {

// A work clock whose next reads take longer than any slice lasts, as when
// the host stops the demo thread right after a slice has been armed: the
// slice ends while the pacer is still busy with the one before.
std::atomic<int> slow_reads{0};
std::int64_t slow_work() {
    if (slow_reads.load() > 0) {
        --slow_reads;
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::nanoseconds(machine::Pacer::kMaxSliceHostNs + 1'000'000);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A main flow that only polls memory (as a frame loop drawing until the
// music says otherwise) moves machine time only through its slices: a
// slice lost to a busy pacer would leave machine time standing for good.
TEST(VirtualTime, ASliceThatEndsWhileThePacerIsBusyIsNotLost) {
    slow_reads = 0;
    machine::Config config;
    config.time = machine::TimeMode::virtual_time;
    config.work_clock = slow_work;
    machine::power_on(config);
    std::int64_t moved = 0;
    machine::start_demo([&moved] {
        // A wait for the display ends with a new slice armed on the main
        // flow, and the reads after it: the slice ends in them.
        slow_reads = 2;
        wait_retrace_start();
        const std::int64_t t0 = machine::clock().now();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (machine::clock().now() - t0 < 100'000'000 && std::chrono::steady_clock::now() < give_up) {
        }
        moved = machine::clock().now() - t0;
    });
    machine::join_demo();
    machine::power_off();
    EXPECT_GE(moved, 100'000'000) << "machine time stood while the main flow ran";
}

}  // namespace

namespace {

// Where the host's sink and watchers are called from: never inside a
// signal handler of the demo thread, where the code it stopped may hold
// the allocator's lock that a recording's sink takes.
struct HostCalls {
    std::atomic<int> calls{0};
    std::atomic<int> in_handler{0};
    std::atomic<int> off_demo_thread{0};
    std::thread::id demo;
    void note() {
        ++calls;
        if (machine::cpu_in_signal_handler()) ++in_handler;
        if (std::this_thread::get_id() != demo) ++off_demo_thread;
    }
};

struct NotingSink final : machine::AudioSink {
    HostCalls* calls;
    void play(const std::uint8_t*, std::size_t, double) override { calls->note(); }
};

struct NotingWatcher final : machine::RetraceWatcher {
    HostCalls* calls;
    void retrace(std::uint64_t, std::int64_t) override { calls->note(); }
};

// A main flow that only computes: machine time moves in the holds that end
// its slices, inside the slice signal's handler, and the devices' events
// are raised there.
TEST(VirtualTime, TheHostsSinkAndWatchersRunOutsideTheDemoThreadsSignalHandlers) {
    blocks = 0;
    ticks = 0;
    playing = 0;
    power_on_counted();
    HostCalls calls;
    NotingSink sink;
    sink.calls = &calls;
    NotingWatcher watcher;
    watcher.calls = &calls;
    machine::set_audio_sink(&sink);
    machine::watch_retraces(&watcher);
    machine::start_demo([&calls] {
        calls.demo = std::this_thread::get_id();
        pc::dos_set_vector(8, pc::handler_address(timer_handler));
        start_card();
        static volatile int spin [[maybe_unused]];
        while (blocks < 30) {
            for (int i = 0; i < 2000; ++i) spin = i;
            counted_work += 1000;
        }
        stop_card();
    });
    machine::join_demo();
    machine::unwatch_retraces(&watcher);
    machine::power_off();
    machine::set_audio_sink(nullptr);
    EXPECT_GE(calls.calls.load(), 30 + 30 * 20 * 70 / 1000) << "a call for each block and each retrace";
    EXPECT_EQ(calls.in_handler.load(), 0);
    EXPECT_GT(calls.off_demo_thread.load(), 0) << "the holds in the slice handler raised events";
}

}  // namespace

namespace {

// A main flow that spends its time inside the C library, holding a stream's
// lock, and a retrace watcher that writes to the same stream: a hold in the
// slice handler that stopped the main flow there would wait for the watcher,
// and the watcher for the lock.
std::FILE* shared_stream = nullptr;

struct StreamWatcher final : machine::RetraceWatcher {
    std::atomic<int> count{0};
    void retrace(std::uint64_t, std::int64_t) override {
        std::fputc('r', shared_stream);
        ++count;
    }
};

TEST(VirtualTime, AMainFlowStoppedInsideALibraryIsNotHeldAgainstTheHostsCode) {
    shared_stream = std::fopen("/dev/null", "w");
    ASSERT_NE(shared_stream, nullptr);
    power_on_counted();
    StreamWatcher watcher;
    machine::watch_retraces(&watcher);
    machine::start_demo([] {
        pc::dos_set_vector(8, pc::handler_address(timer_handler));
        static char line[4096];
        std::memset(line, 'x', sizeof line);
        // Half a machine second: 35 retraces.
        while (machine::clock().now() < 500'000'000) {
            std::fwrite(line, 1, sizeof line, shared_stream);
            counted_work += 100;
        }
    });
    // A deadlock cannot be undone: the run gives up with a failure instead
    // of hanging the suite.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!machine::demo_finished() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!machine::demo_finished()) {
        std::fprintf(stderr, "the main flow and the retrace watcher are stuck on the stream's lock\n");
        std::_Exit(1);
    }
    machine::join_demo();
    machine::unwatch_retraces(&watcher);
    machine::power_off();
    std::fclose(shared_stream);
    EXPECT_GE(watcher.count.load(), 34);
}

}  // namespace
