// The program-wide record through which the main flow, the interrupt
// handlers, the music player and the visual parts talk to each other.
#pragma once

#include <cstdint>

#include "platform/data_format.h"
#include "platform/pc.h"

namespace brimvale {

inline constexpr int kBlendImageCount = kBlendImagesInFile + 1;  // entry 0 is all zero

// part_end's value once the running part is to end (the music's 0x42, Esc).
inline constexpr std::uint8_t kPartEnd = 2;

// Sync cells: a pattern cell with this instrument byte raises an event
// instead of starting an instrument. Its effect byte selects the event.
inline constexpr std::uint8_t kSyncInstrument = 0x40;
inline constexpr std::uint8_t kSyncEffectFlags = 1;    // sync_flags |= P
inline constexpr std::uint8_t kSyncEffectPicture = 2;  // sync_picture = P
inline constexpr std::uint8_t kSyncEffectScene = 3;    // sync_scene = P
// The picture value that also sets part_end: it ends parts two and three.
inline constexpr std::uint8_t kSyncPartEndPicture = 0x42;

struct DemoState {
    std::uint8_t* back_buffer;      // always static_frame
    std::uint8_t* display_memory;   // VGA mode 13h memory at physical 0xA0000
    volatile std::int32_t tick_count;
    std::uint8_t work_palette[kPaletteBytes];
    std::uint8_t* blend_images[kBlendImageCount];
    std::uint8_t* picture_palettes[kPictureCount + 1];  // slot 0 stays null
    std::uint8_t* picture_images[kPictureCount + 1];    // slot 0 stays null
    std::int16_t sine_table[360];
    // Five adjacent single bytes shared with the interrupt handlers: plain
    // byte loads and stores, volatile so that every test reads afresh.
    volatile std::uint8_t sync_flags;
    volatile std::uint8_t sync_scene;
    volatile std::uint8_t sync_picture;
    volatile std::uint8_t quit_requested;
    volatile std::uint8_t part_end;
    pc::FarPointer saved_keyboard_vector;
    pc::FarPointer saved_timer_vector;
};

extern DemoState demo;
extern std::uint8_t static_frame[kFrameBytes];

// Puts every field back to its load-time value (display_memory excepted,
// which follows the machine). The program runs once; tests use this to
// start each case from a fresh state.
void reset_demo_state();

}  // namespace brimvale
