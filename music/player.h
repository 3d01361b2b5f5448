// The player: song order, rows and ticks. One call of player_tick is one
// tick of the song; the sound output calls it once per block.
#pragma once

#include <cstdint>

#include "music/mixer.h"
#include "music/xm.h"

namespace brimvale {

// Player state, set by player_start.
struct PlayerState {
    std::uint8_t song_position;  // index into order_table
    std::uint8_t current_pattern;  // order_table[song_position]
    std::uint16_t row;  // row playing within the pattern
    const XmCell* row_cells;  // channel_count cells of that row; null for a pattern without rows
    std::uint8_t tick;  // ticks since the row was read
    // How many times the song has entered position 0, the start included:
    // the tools stop a render when it reaches 2 (the song's loop point).
    std::uint32_t song_wraps;
};
extern PlayerState player;

// One octave of the linear frequency scale: 16726 * 2^(i / 768),
// truncated, with two entries that differ (188 and 703).
extern const std::uint16_t frequency_table[768];

// effect_flags bits.
inline constexpr std::uint32_t kVolumeDown = 1u << 0;
inline constexpr std::uint32_t kVolumeUp = 1u << 1;
inline constexpr std::uint32_t kFineVolumeDown = 1u << 2;
inline constexpr std::uint32_t kFineVolumeUp = 1u << 3;
inline constexpr std::uint32_t kFrequencyDown = 1u << 4;
inline constexpr std::uint32_t kFrequencyUp = 1u << 5;

// Called by sound start before the first transfer: position 255, row
// 65000, pattern order_table[255] and its cells, tick 0; so the first row
// tick moves to position 0, row 0.
void player_start();

// Called once per block by the sound output, before mix_block.
void player_tick();

// Row 0 of the next song position (position 0 after the last one, or
// after 255). Shared by the end of a pattern and the pattern break.
void next_song_position();

// Reads the row at row_cells into the channels (notes, instruments,
// volume column, sync cells). Called by player_tick on a row tick and by
// the pattern break.
void read_row();

// The effect column of the row just read, channel by channel.
void row_effects();

// One tick of every running volume envelope.
void envelope_tick();

// Fade-out, mixing volume and slides of every channel.
void channel_tick();

// Frequency in Hz of note n (1 = lowest C) with finetune f. A
// note whose x falls outside 0..6143 is held to the nearest end.
std::int32_t note_frequency(int note, int finetune);

// step and step_fraction from the channel's frequency and mixing_rate;
// clears the direction bit.
void set_step(ChannelState& channel);

// Starts the envelope segment from point p to point p + 1.
void start_envelope_segment(ChannelState& channel, const XmInstrument& instrument, int p);

// The live tempo (the module's bpm, as effect F leaves it).
std::uint16_t current_bpm();

}  // namespace brimvale
