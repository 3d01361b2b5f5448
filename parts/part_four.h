// Part four: the screen turns white and fades to black, one step of all
// 768 palette components per timer tick. It draws nothing.
#pragma once

#include <cstdint>

#include "parts/sync_codes.h"
#include "platform/demo_state.h"

namespace brimvale {

struct PartFourState {
    // The palette on show, lowered by the handler while the loop uploads it
    // (whole-byte stores, like work_palette).
    std::uint8_t fadeout_palette[kPaletteBytes];
    volatile std::int32_t fadeout_ticks;                   // ticks since the part began
};

extern PartFourState part_four_state;

// The steps of the part, in the order it runs them.
void part_four_setup();
void part_four_tick();

}  // namespace brimvale
