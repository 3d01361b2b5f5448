// Part one: a drifting plasma of four sine factors with one level of
// noise, averaged with blend images 0-3 and overlaid by image 4.
#pragma once

#include <cstdint>

#include "parts/sync_codes.h"

namespace brimvale {

struct PartOneState {
    volatile std::int32_t plasma_phase[4];  // A, B, C, D: 0-1440
    volatile std::int32_t tick_divider[4];
    volatile std::int32_t image_index;      // 0-4
    std::uint8_t* volatile current_image;
    volatile std::uint8_t fade_state;       // 0 showing, 1 dissolving, 2 dissolve stopped
    // The fixed linear congruential generator of the part's noise: 1 at
    // program start.
    std::uint32_t random_state;
    volatile std::uint32_t frames;          // frames drawn, for measurement
};

extern PartOneState part_one_state;

// The part's noise: the next draw of random_state, 0-32767.
int random_draw();

// The steps of the part, in the order it runs them.
void part_one_setup();
void build_part_one_palette();
void draw_plasma();
void mix_frame();
void dissolve_image();
void part_one_tick();

}  // namespace brimvale
