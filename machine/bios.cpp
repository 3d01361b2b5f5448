/*
 * Emulates the PC BIOS's timer and keyboard services on top of the emulated memory, where nearly
 * all their state lives. Hardware interrupts reach the handlers through vectors 8 to 15; the
 * keyboard handler turns scancodes into keystroke words and appends them to a ring, which callers
 * empty with bios_take_key. bios_power_on must run first, because the ring's bounds are themselves
 * read from memory. Functions called from outside an interrupt hold interrupts off while they
 * touch the ring.
 */
#include "machine/bios.h"

#include <cstring>

#include "machine/cpu.h"
#include "machine/io.h"

namespace machine {

namespace {

std::uint16_t read_word(std::uint32_t a) { return std::uint16_t(memory()[a] | (memory()[a + 1] << 8)); }
void write_word(std::uint32_t a, std::uint16_t v) {
    memory()[a] = std::uint8_t(v);
    memory()[a + 1] = std::uint8_t(v >> 8);
}
std::uint32_t read_dword(std::uint32_t a) { return read_word(a) | (std::uint32_t(read_word(a + 2)) << 16); }
void write_dword(std::uint32_t a, std::uint32_t v) {
    write_word(a, std::uint16_t(v));
    write_word(a + 2, std::uint16_t(v >> 16));
}

// Next slot of the keyboard ring (offsets relative to segment 0x40).
std::uint16_t next_slot(std::uint16_t offset) {
    offset = std::uint16_t(offset + 2);
    // With the power-on bounds, 0x3C + 2 = 0x3E reaches the end and wraps to 0x1E.
    return offset >= read_word(kBdaKeyEnd) ? read_word(kBdaKeyStart) : offset;
}

bool store_key(std::uint16_t word) {
    std::uint16_t tail = read_word(kBdaKeyTail);
    std::uint16_t next = next_slot(tail);
    // One slot always stays empty, so that head == tail can only mean an empty ring. A key that
    // finds it full is dropped.
    if (next == read_word(kBdaKeyHead)) return false;
    write_word(0x400 + tail, word);
    write_word(kBdaKeyTail, next);
    return true;
}

// US layout, set-1 make codes 0x00-0x39: unshifted and shifted characters.
const char kNormal[] = "\0\x1b" "1234567890-=\b\tqwertyuiop[]\r\0asdfghjkl;'`\0\\zxcvbnm,./\0*\0 ";
// Must stay as long as kNormal, whose size alone bounds the index into both tables.
const char kShifted[] = "\0\x1b" "!@#$%^&*()_+\b\tQWERTYUIOP{}\r\0ASDFGHJKL:\"~\0|ZXCVBNM<>?\0*\0 ";

// INT 08h: the time-of-day count, wrapping at midnight (0x1800B0 ticks).
void bios_timer_handler() {
    std::uint32_t t = read_dword(kBdaTickCount) + 1;
    if (t >= 0x1800B0) {
        t = 0;
        memory()[kBdaMidnight] = 1;
    }
    write_dword(kBdaTickCount, t);
    // End of interrupt: until it is sent, the interrupt controller holds back further timer ticks
    // and the lower-priority lines.
    port_write(0x20, 0x20);
}

// INT 09h: read the scancode, follow the shift keys, queue the keystroke.
void bios_keyboard_handler() {
    static bool extended = false;
    std::uint8_t code = port_read(0x60);
    std::uint8_t& flags = memory()[kBdaShiftFlags];
    if (code == 0xE0) {
        // The prefix arrives as a byte of its own, so it is remembered across calls and applies to
        // the next byte only.
        extended = true;
    } else {
        bool release = code & 0x80;
        std::uint8_t make = code & 0x7F;
        std::uint8_t bit = make == 0x2A ? 0x02 : make == 0x36 ? 0x01 : make == 0x1D ? 0x04 : make == 0x38 ? 0x08 : 0;
        if (bit) {
            flags = release ? std::uint8_t(flags & ~bit) : std::uint8_t(flags | bit);
        } else if (!release) {
            std::uint8_t ch = 0;
            if (extended)
                ch = 0xE0;
            else if (make < sizeof kNormal - 1)
                ch = std::uint8_t((flags & 0x03) ? kShifted[make] : kNormal[make]);
            // Ctrl with a letter gives its control code: 'c' (0x63) becomes 3.
            if ((flags & 0x04) && ch >= 'a' && ch <= 'z') ch = std::uint8_t(ch - 'a' + 1);
            store_key(std::uint16_t((make << 8) | ch));
        }
        extended = false;
    }
    port_write(0x20, 0x20);
}

// Any other hardware line: acknowledge and return.
void bios_irq_handler() { port_write(0x20, 0x20); }

}  // namespace

void bios_power_on() {
    std::uint8_t* m = memory();
    // Clears the tick count and shift flags too, so it has to come before the writes below.
    std::memset(m + 0x400, 0, 0x100);
    write_word(kBdaKeyStart, 0x1E);
    write_word(kBdaKeyEnd, 0x3E);
    write_word(kBdaKeyHead, 0x1E);
    write_word(kBdaKeyTail, 0x1E);
    m[kBdaVideoMode] = 0x03;

    FarPointer timer = register_handler(bios_timer_handler, kBiosSelector, kBiosTimerOffset);
    FarPointer keys = register_handler(bios_keyboard_handler, kBiosSelector, kBiosKeyboardOffset);
    FarPointer irq = register_handler(bios_irq_handler, kBiosSelector, kBiosIrqOffset);
    set_vector(8, timer);
    set_vector(9, keys);
    for (int v = 10; v < 16; ++v) set_vector(std::uint8_t(v), irq);
}

std::uint8_t bios_store_key(std::uint8_t scancode, std::uint8_t character) {
    InterruptsOff off;
    // Scancode in the high byte, character in the low: 0x1E and 'a' make 0x1E61.
    return store_key(std::uint16_t((scancode << 8) | character)) ? 0 : 1;
}

bool bios_take_key(std::uint16_t* word) {
    InterruptsOff off;
    std::uint16_t head = read_word(kBdaKeyHead);
    // When empty, *word is left untouched.
    if (head == read_word(kBdaKeyTail)) return false;
    *word = read_word(0x400 + head);
    write_word(kBdaKeyHead, next_slot(head));
    return true;
}

std::uint32_t bios_tick_count() { return read_dword(kBdaTickCount); }

}  // namespace machine
