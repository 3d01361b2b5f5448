#include "platform/interrupts.h"

#include "platform/demo_state.h"
#include "platform/pc.h"

namespace brimvale {

void end_of_interrupt() { pc::outp(0x20, 0x20); }

void key_handler() {
    std::uint8_t code = pc::inp(0x60);
    if (code == 0x01) {  // Esc pressed; its release 0x81 and every other code are dropped
        demo.part_end = kPartEnd;
        demo.quit_requested = 1;
    }
    end_of_interrupt();
}

void set_timer_divisor(std::uint16_t divisor) {
    pc::outp(0x43, 0x36);
    pc::outp(0x40, std::uint8_t(divisor & 0xFF));
    pc::outp(0x40, std::uint8_t(divisor >> 8));
}

void set_timer_rate(std::uint32_t rate) {
    // A rate of 0 would divide by zero; it means the slowest rate.
    set_timer_divisor(std::uint16_t(rate ? kTimerClockHz / rate : 0));
}

void install_handler(std::uint8_t vector, void (*handler)()) {
    pc::dos_set_vector(vector, pc::handler_address(handler));
}

}  // namespace brimvale
