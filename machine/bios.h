// The BIOS of the virtual PC: its data area, the default handlers on the
// timer and keyboard vectors, and the services the demo calls.
#pragma once

#include <cstdint>

namespace machine {

// BIOS data area addresses (physical).
inline constexpr std::uint32_t kBdaVideoMode = 0x449;
inline constexpr std::uint32_t kBdaShiftFlags = 0x417;
inline constexpr std::uint32_t kBdaKeyHead = 0x41A;
inline constexpr std::uint32_t kBdaKeyTail = 0x41C;
inline constexpr std::uint32_t kBdaKeyBuffer = 0x41E;   // 16 words; 15 keys fit
inline constexpr std::uint32_t kBdaTickCount = 0x46C;
inline constexpr std::uint32_t kBdaMidnight = 0x470;
inline constexpr std::uint32_t kBdaKeyStart = 0x480;
inline constexpr std::uint32_t kBdaKeyEnd = 0x482;

// Far pointers of the BIOS's own handlers, as the vectors hold them.
inline constexpr std::uint32_t kBiosTimerOffset = 0xFEA5;
inline constexpr std::uint32_t kBiosKeyboardOffset = 0xE987;
inline constexpr std::uint32_t kBiosIrqOffset = 0xFF53;   // other hardware lines: EOI only

void bios_power_on();  // data area, vectors 0-255

// INT 16h AH=05h: 0 stored, 1 buffer full.
std::uint8_t bios_store_key(std::uint8_t scancode, std::uint8_t character);
// Takes the oldest keystroke word out of the buffer; false when empty.
bool bios_take_key(std::uint16_t* word);

std::uint32_t bios_tick_count();

}  // namespace machine
