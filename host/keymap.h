// Host keys to the PC keyboard's scancode set 1, as the keyboard
// controller sends them on port 0x60.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <cstddef>
#include <cstdint>

namespace host {

// Longest sequence one key event produces (Pause: E1 1D 45 E1 9D C5).
inline constexpr std::size_t kMaxScancodeBytes = 6;

// The set-1 bytes of pressing (make) or releasing (break) a key: one byte,
// or an 0xE0 prefix and one byte for the extended keys. Returns how many
// bytes it wrote to out; 0 for a key the PC keyboard does not have.
std::size_t set1_sequence(SDL_Scancode key, bool pressed, std::uint8_t out[kMaxScancodeBytes]);

}  // namespace host
