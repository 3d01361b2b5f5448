// 8259A programmable interrupt controller, the first (master) one: lines
// 0-7 on vectors 8-15, fixed priorities with line 0 highest.
#pragma once

#include <atomic>
#include <cstdint>

namespace machine {

struct Pic {
    std::atomic<std::uint8_t> irr{0};    // interrupt request register: raised lines
    std::atomic<std::uint8_t> imr{0xB8}; // interrupt mask register (port 0x21); the BIOS leaves 0,1,2,6 open
    std::atomic<std::uint8_t> isr{0};    // in-service register
    std::uint8_t vector_base = 8;

    // Raises a line (edge): any thread.
    void raise(int line) { irr.fetch_or(std::uint8_t(1u << line)); }

    // The highest-priority line that may be delivered now, or -1: requested,
    // not masked, and above every line in service.
    int deliverable() const;

    // Interrupt acknowledge: moves the deliverable line from IRR to ISR and
    // returns it, or -1. Demo thread only.
    int acknowledge();

    // Non-specific end of interrupt: clears the highest-priority in-service bit.
    void end_of_interrupt();

    void attach();  // registers ports 0x20 and 0x21
    void reset();
};

extern Pic pic;

}  // namespace machine
