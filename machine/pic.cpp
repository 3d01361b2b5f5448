#include "machine/pic.h"

#include "machine/cpu.h"
#include "machine/io.h"

namespace machine {

Pic pic;

int Pic::deliverable() const {
    std::uint8_t pending = std::uint8_t(irr.load() & ~imr.load());
    if (!pending) return -1;
    int line = __builtin_ctz(pending);
    std::uint8_t service = isr.load();
    // A line is held off while it or a higher-priority one is in service.
    if (service && __builtin_ctz(service) <= line) return -1;
    return line;
}

int Pic::acknowledge() {
    int line = deliverable();
    if (line < 0) return -1;
    irr.fetch_and(std::uint8_t(~(1u << line)));
    isr.fetch_or(std::uint8_t(1u << line));
    return line;
}

void Pic::end_of_interrupt() {
    std::uint8_t service = isr.load();
    if (service) isr.store(std::uint8_t(service & (service - 1)));
}

void Pic::reset() {
    irr = 0;
    imr = 0xB8;
    isr = 0;
}

namespace {

std::uint8_t read_p20(void* d, std::uint16_t) { return static_cast<Pic*>(d)->irr.load(); }

// OCW2: 0x20 is the non-specific EOI; the other commands are not used here.
void write_p20(void* d, std::uint16_t, std::uint8_t value) {
    if ((value & 0xE0) == 0x20) {
        static_cast<Pic*>(d)->end_of_interrupt();
        cpu_check_interrupts();
    }
}

std::uint8_t read_p21(void* d, std::uint16_t) { return static_cast<Pic*>(d)->imr.load(); }

// OCW1: the mask. Unmasking a requested line delivers it at once.
void write_p21(void* d, std::uint16_t, std::uint8_t value) {
    static_cast<Pic*>(d)->imr.store(value);
    cpu_check_interrupts();
}

}  // namespace

void Pic::attach() {
    register_port(0x20, this, read_p20, write_p20);
    register_port(0x21, this, read_p21, write_p21);
}

void raise_irq(int line) {
    pic.raise(line);
    cpu_interrupt_request();
}

}  // namespace machine
