// 8253/8254 programmable interval timer, channel 0: raises IRQ 0 at
// 1193180 / divisor per second (divisor 0 = 65536, the BIOS default).
#pragma once

#include <atomic>
#include <cstdint>

namespace machine {

inline constexpr std::uint32_t kPitClockHz = 1193180;

// Machine time of the n-th tick after the counter was loaded at
// `loaded_at` with `divisor`: the ticks stay on the grid of the load, with
// no rounding carried from one to the next.
constexpr std::int64_t pit_tick_time(std::int64_t loaded_at, std::uint32_t divisor, std::uint64_t n) {
    const std::uint64_t clocks = n * divisor;
    return loaded_at + std::int64_t(clocks / kPitClockHz * 1'000'000'000 +
                                    clocks % kPitClockHz * 1'000'000'000 / kPitClockHz);
}

struct Pit {
    std::atomic<std::uint32_t> divisor{65536};
    std::uint8_t access = 3;       // from the mode byte: 1 low, 2 high, 3 low then high
    bool expect_high = false;      // the byte flip-flop
    std::uint8_t low = 0;
    std::atomic<std::uint64_t> ticks{0};  // IRQ 0 edges raised, for tests
    std::atomic<std::uint64_t> ticks_for_demo{0};  // of them, while the demo thread ran
    // The grid: when the counter was loaded and the ticks since (device lock).
    std::int64_t loaded_at = 0;
    std::uint64_t since_load = 0;

    std::int64_t period_ns() const;   // machine ns between ticks (rounded down)
    void load(std::uint32_t value);   // counter loaded now: restart the period

    void attach();
    // Power-on: the BIOS divisor, counting from machine time 0.
    void reset();
    // The timer's event: a tick due at `due`.
    static void tick(std::int64_t due);
};

extern Pit pit;

}  // namespace machine
