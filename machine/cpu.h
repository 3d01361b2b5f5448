// The CPU as far as the demo needs one: the interrupt vector table, the
// registry that names handler functions by far pointers, and interrupt
// delivery on the demo thread by a POSIX signal whose handler is the
// interrupt acknowledge cycle.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/pc.h"

namespace machine {

using FarPointer = brimvale::pc::FarPointer;
using Handler = brimvale::pc::Handler;

inline constexpr std::uint16_t kProgramCodeSelector = 0x0170;
inline constexpr std::uint16_t kBiosSelector = 0xF000;

// Names a handler by a far pointer in the given code selector; the same
// function always gets the same pointer. BIOS handlers pass their own
// fixed offset; program handlers get the next free one.
FarPointer register_handler(Handler handler, std::uint16_t selector, std::uint32_t offset = 0);

FarPointer get_vector(std::uint8_t number);
void set_vector(std::uint8_t number, FarPointer handler);

// A device raised a line: make the demo thread take it (any thread).
void cpu_interrupt_request();
// The PIC's state changed on the demo thread (EOI, mask): deliver what is
// now deliverable, unless interrupts are held off.
void cpu_check_interrupts();

// Holds interrupts off on the demo thread for a BIOS or DOS service, as
// their CLI does. Nests; a no-op on other threads.
class InterruptsOff {
public:
    InterruptsOff();
    ~InterruptsOff();
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    bool blocked_;
};

void cpu_power_on();   // vectors to their BIOS defaults, signal handler installed
void start_demo_thread(std::function<void()> entry);
bool demo_thread_finished();
void join_demo_thread();

}  // namespace machine
