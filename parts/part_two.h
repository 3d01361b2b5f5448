// Part two: a flight through the twisting triangle tunnel. The main loop
// projects and draws the tunnel, turns timer ticks into movement and reacts
// to the music; the colour state and the two timer handlers below fade in,
// flash the ramps and the screen, and hold the pictures the music sends.
#pragma once

#include <cstdint>

#include "parts/rasterizer.h"
#include "parts/tunnel.h"
#include "parts/sync_codes.h"
#include "platform/demo_state.h"

namespace brimvale {

// show_flags bits. The main loop and the handlers talk through this word:
// whole values are stored in one go, single bits by read-modify-write of
// their own byte.
inline constexpr std::uint32_t flag_draw = 0x0001;          // draw and present tunnel frames
inline constexpr std::uint32_t flag_grey_start = 0x0002;    // the tick handler starts timing the grey flash
inline constexpr std::uint32_t flag_red_start = 0x0004;     // ... the red flash
inline constexpr std::uint32_t flag_upload_low = 0x0008;    // the main loop uploads entries 0-63
inline constexpr std::uint32_t flag_grey_run = 0x0010;      // grey flash timed; stays set after it ends
inline constexpr std::uint32_t flag_switch_tick = 0x0020;   // the main loop installs part_two_tick
inline constexpr std::uint32_t flag_upload_all = 0x0040;    // the main loop uploads all 256 entries
inline constexpr std::uint32_t flag_fade_white = 0x0080;    // intro: fade towards white
inline constexpr std::uint32_t flag_fade_tunnel = 0x0100;   // intro: fade towards saved_palette
inline constexpr std::uint32_t flag_red_run = 0x0200;       // red flash timed; stays set after it ends
inline constexpr std::uint32_t flag_upload_mid = 0x0400;    // the main loop uploads entries 64-127
inline constexpr std::uint32_t flag_white_run = 0x0800;     // white flash timed
inline constexpr std::uint32_t flag_hold_picture = 0x2000;  // a picture shows and the tunnel waits

struct PartTwoState {
    // Colour state, shared with the timer handlers.
    volatile std::uint32_t show_flags;          // the flags above
    std::uint8_t saved_palette[kPaletteBytes];  // the intro's target, and what a flash put aside
    volatile std::uint8_t background_red;       // red of entry 0 after every drawn frame
    volatile std::uint8_t hold_ticks;           // ticks of a picture hold or a white flash
    volatile std::int32_t grey_flash_ticks;     // ticks of the running grey flash
    volatile std::int32_t red_flash_ticks;      // ticks of the running red flash
    volatile std::int16_t move_ticks;           // ticks not yet turned into movement
    volatile std::int32_t current_picture;      // the picture last held
    // The frame loop's own.
    ScreenTriangle screen_triangles[kFaceSlots];  // entry i projected from face i
    std::int32_t timer_rate;                      // ticks per second
    volatile std::uint32_t frames;                // frames presented, for measurement
};

extern PartTwoState part_two_state;

// Grey ramp on entries 1-63 and red ramp on 65-127, bright to dark;
// entry 0 black; 64 and 128-255 unchanged.
void set_tunnel_ramps(std::uint8_t* palette);

// Reactions to the music, called from the main loop.
void start_grey_flash();
void start_red_flash();
void start_white_flash();
void hold_picture(int p);
void end_in_white();
// After every drawn frame, and once per frame.
void release_picture();
void serve_palette_requests();
void refresh_held_picture();

// Timer handlers: the opening fades, then flashes and holds.
void part_two_intro_tick();
void part_two_tick();

// The part's start-up, and one pass of its frame loop.
void part_two_start();
void project_faces();
void part_two_frame();

}  // namespace brimvale
