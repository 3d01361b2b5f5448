// Part three: the picture show. The music puts pictures on screen, starts
// waves, a zoom and rotations on them, and flashes the screen white; the
// timer handler paces the effects and the frame loop runs their passes.
#pragma once

#include <cstdint>

#include "parts/sync_codes.h"
#include "platform/demo_state.h"

namespace brimvale {

// Which effects run (the on flags) and which passes the handler asks the
// frame loop for (the due flags). One byte each, so that the loop and the
// handler only ever store whole flags.
struct SceneModes {
    volatile std::uint8_t flash_on;
    volatile std::uint8_t wave_left_on;
    volatile std::uint8_t wave_right_on;
    volatile std::uint8_t zoom_on;
    volatile std::uint8_t spin_up_on;
    volatile std::uint8_t spin_down_on;
    volatile std::uint8_t slow_spin_up_on;
    volatile std::uint8_t slow_spin_down_on;
    volatile std::uint8_t wave_left_due;
    volatile std::uint8_t wave_right_due;
    volatile std::uint8_t zoom_due;
    volatile std::uint8_t spin_due;
};

struct PartThreeState {
    SceneModes scene_modes;
    volatile std::int32_t shown_picture;   // 1-16
    volatile std::int32_t spin_angle;      // 0-360 degrees
    volatile std::int32_t zoom_factor;     // 256ths; the slow spins' count too
    volatile std::int32_t wave_amplitude;  // 0-30, shared by both directions
    volatile std::int32_t flash_ticks;     // ticks since the flash began
    std::uint8_t white_palette[kPaletteBytes];
};

extern PartThreeState part_three_state;

// The steps of the part, in the order it runs them.
void part_three_setup();
void part_three_pass();  // one pass of the frame loop
void part_three_tick();

// Lowers every scene_modes flag.
void lower_scene_modes();

}  // namespace brimvale
