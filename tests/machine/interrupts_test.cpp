#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "machine/cpu.h"
#include "machine/io.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/scheduler.h"
#include "machine_fixture.h"
#include "platform/pc.h"

using namespace machine;
namespace pc = brimvale::pc;

namespace {
volatile int in_handler = 0;
volatile int nested = 0;
volatile int timer_calls = 0;
volatile int key_calls = 0;
volatile int main_loop_spins = 0;

void timer_probe() {
    if (in_handler) nested = nested + 1;
    in_handler = 1;
    timer_calls = timer_calls + 1;
    // Long enough that keys and ticks arrive while it runs.
    static volatile int sink;
    for (int i = 0; i < 20000; ++i) sink = i;
    (void)sink;
    in_handler = 0;
    pc::outp(0x20, 0x20);
}

void key_probe() {
    if (in_handler) nested = nested + 1;
    in_handler = 1;
    pc::inp(0x60);
    key_calls = key_calls + 1;
    in_handler = 0;
    pc::outp(0x20, 0x20);
}

void no_eoi_probe() { timer_calls = timer_calls + 1; }

void tick_probe() {
    timer_calls = timer_calls + 1;
    pc::outp(0x20, 0x20);
}
}  // namespace

// The live clock waits while a tick that is due has not been taken (here
// the demo thread holds interrupts off for whole stretches of host time):
// no tick is merged into one still pending, none is lost, and the clock
// then goes on from where it stood, so the ticks raised are the ticks of
// the grid up to the clock's time.
TEST_F(MachineTest, LiveClockWaitsForAnUntakenTickAndGoesOnWithoutAJump) {
    timer_calls = 0;
    std::uint64_t raised = 0, taken = 0;
    std::int64_t loaded_at = 0, ended_at = 0;
    on_demo_thread([&] {
        pc::dos_set_vector(8, pc::handler_address(tick_probe));
        pc::outp(0x43, 0x36);
        pc::outp(0x40, 0xA9);
        pc::outp(0x40, 0x04);  // 0x04A9: about 1000 ticks a second
        loaded_at = pit.loaded_at;
        const std::uint64_t before = pit.ticks.load();
        for (int stretch = 0; stretch < 4; ++stretch) {
            {
                InterruptsOff off;
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
                while (std::chrono::steady_clock::now() < until) {
                }
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        InterruptsOff off;
        ended_at = machine::clock().now();
        raised = pit.ticks.load() - before;
        taken = std::uint64_t(timer_calls);
    });
    // Every tick raised was taken, but for one raised as the interrupts
    // went off for the count, which waits for them.
    EXPECT_LE(taken, raised);
    EXPECT_LE(raised, taken + 1) << "every tick raised was taken";
    // On the grid up to the clock's time: one more may be on its way.
    std::uint64_t due = 0;
    while (pit_tick_time(loaded_at, 0x04A9, due + 1) <= ended_at) ++due;
    EXPECT_GE(raised + 1, due);
    EXPECT_LE(raised, due);
    EXPECT_GT(event_stats().stops, 0u) << "the clock stood for the ticks held off";
    EXPECT_GT(event_stats().lost_host_ns, 0) << "the time held off was not made up by a jump";
}

TEST_F(MachineTest, HandlersPreemptABusyMainLoopAndNeverNest) {
    power(20.0);
    timer_calls = 0;
    key_calls = 0;
    nested = 0;
    main_loop_spins = 0;
    on_demo_thread([] {
        pc::FarPointer old8 = pc::dos_get_vector(8);
        pc::dos_set_vector(8, pc::handler_address(timer_probe));
        pc::dos_set_vector(9, pc::handler_address(key_probe));
        pc::outp(0x43, 0x36);
        pc::outp(0x40, 0x00);
        pc::outp(0x40, 0x10);  // about 291 ticks per second
        for (int i = 0; i < 50; ++i) key_event(0x1E);
        // A pure spin on a volatile: only a preempting interrupt moves it on.
        while (timer_calls < 200 || key_calls < 50) main_loop_spins = main_loop_spins + 1;
        pc::dos_set_vector(8, old8);
    });
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(key_calls, 50);
    EXPECT_GT(main_loop_spins, 0);
}

TEST_F(MachineTest, AHandlerWithoutEoiHoldsItsLineAndLowerOnes) {
    power_virtual();
    timer_calls = 0;
    key_calls = 0;
    on_demo_thread([] {
        pc::dos_set_vector(8, pc::handler_address(no_eoi_probe));
        pc::dos_set_vector(9, pc::handler_address(key_probe));
        // The first tick is taken and never acknowledged; then a key, and
        // time for a few more ticks: neither may come through.
        const Clock& c = machine::clock();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (timer_calls == 0 && std::chrono::steady_clock::now() < give_up) c.sleep_until(c.now() + 5'000'000);
        key_event(0x10);
        c.sleep_until(c.now() + 200'000'000);
    });
    EXPECT_EQ(timer_calls, 1) << "line 0 stays in service";
    EXPECT_EQ(key_calls, 0) << "line 1 is below it";
    EXPECT_EQ(pic.isr.load(), 0x01);
}

TEST_F(MachineTest, UnmaskingARequestedLineDeliversItAtOnce) {
    key_calls = 0;
    on_demo_thread([] {
        pc::dos_set_vector(9, pc::handler_address(key_probe));
        pc::outp(0x21, std::uint8_t(pc::inp(0x21) | 0x02));
        key_event(0x10);
        int before = key_calls;
        pc::outp(0x21, std::uint8_t(pc::inp(0x21) & ~0x02));
        EXPECT_EQ(before, 0);
        EXPECT_EQ(key_calls, 1);
    });
}

// Interrupts held off by a service that calls another: the inner one's end
// does not let them through while the outer one still holds them.
TEST_F(MachineTest, InterruptsOffNestsAndOnlyTheOuterEndLetsThemThrough) {
    key_calls = 0;
    on_demo_thread([] {
        pc::dos_set_vector(9, pc::handler_address(key_probe));
        int inside = -1;
        {
            InterruptsOff outer;
            { InterruptsOff inner; }
            key_event(0x10);
            inside = key_calls;
        }
        EXPECT_EQ(inside, 0);
        EXPECT_EQ(key_calls, 1);
    });
}

TEST_F(MachineTest, VectorsNameHandlersByFarPointer) {
    pc::FarPointer bios_timer = pc::dos_get_vector(8);
    EXPECT_EQ(bios_timer.selector, kBiosSelector);
    pc::FarPointer a = pc::handler_address(timer_probe);
    EXPECT_EQ(a.selector, kProgramCodeSelector);
    EXPECT_EQ(pc::handler_address(timer_probe), a) << "one function, one address";
    EXPECT_NE(pc::handler_address(key_probe), a);
    pc::dos_set_vector(8, a);
    EXPECT_EQ(pc::dos_get_vector(8), a);
}
