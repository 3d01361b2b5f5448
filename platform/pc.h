// The PC as the demo reaches it from its 32-bit DOS extender: I/O ports,
// physical memory, interrupt vectors and the BIOS, DOS and DPMI services it
// calls. The demo's code uses nothing else of the machine. The virtual PC
// provides these; on real hardware they are inp/outp, a flat pointer and a
// handful of software interrupts.
#pragma once

#include <cstdint>

namespace brimvale::pc {

// A protected-mode far pointer: 32-bit offset, 16-bit selector.
struct FarPointer {
    std::uint32_t offset;
    std::uint16_t selector;
    friend bool operator==(const FarPointer&, const FarPointer&) = default;
};

// An interrupt handler of the program. It runs with further interrupts
// held off and sends its own end-of-interrupt.
using Handler = void (*)();

// Port input and output (IN/OUT). Called from anywhere, handlers included.
std::uint8_t inp(std::uint16_t port);
void outp(std::uint16_t port, std::uint8_t value);

// Physical memory as the extender maps it: conventional memory below
// 0xA0000, display memory at 0xA0000, the BIOS data area at 0x400.
std::uint8_t* physical_memory(std::uint32_t address);

// The program's code selector and the offset of one of its handlers: the
// far pointer that the vector-setting call takes. Called before setting a
// vector to a handler of the program.
FarPointer handler_address(Handler handler);

// DOS interrupt 21h, functions 35h and 25h: get and set a protected-mode
// interrupt vector.
FarPointer dos_get_vector(std::uint8_t number);
void dos_set_vector(std::uint8_t number, FarPointer handler);

// DOS interrupt 21h, function 08h: one key from the console without echo.
// Function and cursor keys arrive as 0 and then a second code.
std::uint8_t dos_read_key();

// BIOS interrupt 10h, function 00h: set video mode (13h or 03h).
void bios_set_video_mode(std::uint8_t mode);

// BIOS interrupt 16h, function 05h: store a keystroke in the keyboard
// buffer. Returns 0 when stored, 1 when the buffer is full.
std::uint8_t bios_store_keystroke(std::uint8_t scancode, std::uint8_t character);

// DPMI interrupt 31h, function 0100h: allocate a DOS memory block of the
// given number of paragraphs. Returns false when it cannot; otherwise its
// real-mode segment and its selector.
bool dpmi_allocate_dos_memory(std::uint16_t paragraphs, std::uint16_t* segment,
                              std::uint16_t* selector);

// DPMI interrupt 31h, function 0101h: free a DOS memory block by selector.
bool dpmi_free_dos_memory(std::uint16_t selector);

}  // namespace brimvale::pc
