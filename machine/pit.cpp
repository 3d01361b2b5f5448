#include "machine/pit.h"

#include "machine/board.h"
#include "machine/cpu.h"
#include "machine/io.h"
#include "machine/scheduler.h"

namespace machine {

Pit pit;

std::int64_t Pit::period_ns() const {
    return std::int64_t(divisor.load()) * 1000000000 / kPitClockHz;
}

void Pit::load(std::uint32_t value) {
    DeviceLock lock;
    divisor.store(value == 0 ? 65536 : value);
    loaded_at = clock().now();
    since_load = 0;
    post_event(kTimerEvent, pit_tick_time(loaded_at, divisor.load(), 1));
}

void Pit::reset() {
    divisor = 65536;
    access = 3;
    expect_high = false;
    low = 0;
    ticks = 0;
    ticks_for_demo = 0;
    loaded_at = 0;
    since_load = 0;
    set_event_handler(kTimerEvent, &Pit::tick);
    post_event(kTimerEvent, pit_tick_time(0, divisor.load(), 1));
}

void Pit::tick(std::int64_t due) {
    {
        DeviceLock lock;
        Pit& p = pit;
        // A load since this event was taken has posted its own.
        if (due != pit_tick_time(p.loaded_at, p.divisor.load(), p.since_load + 1)) return;
        ++p.since_load;
        p.ticks.fetch_add(1);
        if (demo_thread_running()) p.ticks_for_demo.fetch_add(1);
        post_event(kTimerEvent, pit_tick_time(p.loaded_at, p.divisor.load(), p.since_load + 1));
    }
    raise_irq(0);
}

namespace {

// Channel 0 data port: the count, low byte then high byte in access mode 3.
void write_p40(void* d, std::uint16_t, std::uint8_t value) {
    DeviceLock lock;
    Pit& p = *static_cast<Pit*>(d);
    switch (p.access) {
    case 1: p.load(value); break;
    case 2: p.load(std::uint32_t(value) << 8); break;
    default:
        if (!p.expect_high) {
            p.low = value;
            p.expect_high = true;
        } else {
            p.expect_high = false;
            p.load(p.low | (std::uint32_t(value) << 8));
        }
    }
}

// Mode/command: bits 7-6 channel, 5-4 access mode, 3-1 counting mode. A
// latch command (access 0) is accepted and ignored; only channel 0 counts.
void write_p43(void* d, std::uint16_t, std::uint8_t value) {
    DeviceLock lock;
    Pit& p = *static_cast<Pit*>(d);
    if ((value >> 6) != 0) return;
    std::uint8_t access = (value >> 4) & 3;
    if (access == 0) return;
    p.access = access;
    p.expect_high = false;
}

}  // namespace

void Pit::attach() {
    register_port(0x40, this, nullptr, write_p40);
    register_port(0x43, this, nullptr, write_p43);
}

}  // namespace machine
