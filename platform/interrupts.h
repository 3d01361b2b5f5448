// The interrupts the demo takes over: the keyboard (Esc) and the timer,
// on which each part installs its own handler at its own rate.
#pragma once

#include <cstdint>

namespace brimvale {

inline constexpr std::uint8_t kTimerVector = 8;
inline constexpr std::uint8_t kKeyboardVector = 9;
inline constexpr std::uint32_t kTimerClockHz = 1193180;

// The keyboard handler installed by main: Esc ends the running part and
// the show.
void key_handler();

// Parts: timer channel 0 at 1193180 / rate ticks per second.
void set_timer_rate(std::uint32_t rate);
// Parts that use a fixed divisor: mode byte 0x36, low byte, high byte.
void set_timer_divisor(std::uint16_t divisor);

// A handler's last step: non-specific EOI to the interrupt controller.
void end_of_interrupt();

// Sets a vector to one of the program's handlers.
void install_handler(std::uint8_t vector, void (*handler)());

}  // namespace brimvale
