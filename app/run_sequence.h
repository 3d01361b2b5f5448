// Pieces of the run sequence that tests reach on their own.
#pragma once

#include <cstdint>

namespace brimvale {

// Nine (character, scancode) words that type "Brimvale " at the prompt.
extern const std::uint16_t exit_keystrokes[9];

void build_sine_table();
void stuff_keyboard_buffer();

}  // namespace brimvale
