// 8253/8254 programmable interval timer, channel 0: raises IRQ 0 at
// 1193180 / divisor per second (divisor 0 = 65536, the BIOS default).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "machine/waker.h"

namespace machine {

inline constexpr std::uint32_t kPitClockHz = 1193180;

struct Pit {
    std::atomic<std::uint32_t> divisor{65536};
    std::atomic<std::uint32_t> generation{0};  // bumped when a new divisor is loaded
    std::uint8_t access = 3;       // from the mode byte: 1 low, 2 high, 3 low then high
    bool expect_high = false;      // the byte flip-flop
    std::uint8_t low = 0;
    std::atomic<std::uint64_t> ticks{0};  // IRQ 0 edges raised, for tests

    std::int64_t period_ns() const;   // machine ns between ticks
    void load(std::uint32_t value);   // counter loaded: restart the period

    void attach();
    void start();
    void stop();
    void reset();

    std::thread thread;
    std::atomic<bool> running{false};
    Waker waker;
};

extern Pit pit;

}  // namespace machine
