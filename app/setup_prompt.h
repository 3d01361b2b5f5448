// The sound card setup dialogue on the text console, before the show.
#pragma once

#include <cstdint>

namespace brimvale {

// The four answers, kept by main and handed to sound_start.
struct SoundSettings {
    std::uint16_t base_port;        // 0x200, 0x210, ... 0x280
    std::int16_t interrupt_number;  // 0..16
    std::int16_t dma_channel;       // 0..16
    std::uint16_t mixing_rate;      // 8000, 16000 or 21000
};

// Called by main right after the data check. Asks for the four settings,
// one key each (DOS function 08h), and prints the summary line. Returns
// false after printing the message of the first rejected answer; the
// settings are then incomplete and main stops.
bool sound_setup_prompt(SoundSettings* settings);

}  // namespace brimvale
