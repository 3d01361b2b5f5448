// The software mixer: up to 32 channels of 8-bit or 16-bit samples mixed
// into 8-bit unsigned mono, table-driven. ChannelState is the record the
// player writes and the mixer reads.
#pragma once

#include <cstdint>

namespace brimvale {

struct ChannelState {
    std::uint8_t instrument;  // 0: silent, skipped by the mixer
    std::uint8_t mix_volume;  // row of volume_table for this block
    std::uint8_t effect;
    std::uint8_t parameter;
    std::int8_t finetune;
    const std::uint8_t* sample_data;  // followed by kSampleGuardBytes readable bytes
    std::uint32_t position;  // byte offset of the next value to mix
    std::uint32_t sample_length;
    std::uint32_t loop_start;
    std::uint32_t loop_length;
    std::uint8_t sample_type;  // bit 0 forward, bit 1 ping-pong, bit 4 16-bit
    std::int32_t frequency;  // Hz
    std::uint16_t step;  // values per output sample; bit 15 = playing backward
    std::uint16_t step_fraction;  // 1/65536
    std::uint16_t position_fraction;  // 1/65536
    std::uint16_t fade_volume;  // 65535 = full, not fading
    std::uint8_t volume;  // 0..255
    std::uint8_t envelope_state;  // bit 0 running, bit 1 held at sustain
    std::uint8_t envelope_point;
    std::uint8_t envelope_sustain;
    std::uint16_t envelope_ticks;
    std::uint16_t envelope_value;  // 0..64
    std::int16_t envelope_slope;
    std::int16_t envelope_slope_fraction;  // 1/256, signed like the change
    std::uint16_t envelope_fraction;  // 1/256
    std::uint32_t effect_flags;  // running slides, bits 0..5
    std::uint8_t volume_slide_rate;
    std::uint8_t slide_speed;
    std::int32_t slide_target;  // Hz
};

inline constexpr std::uint16_t kStepBackward = 0x8000;
inline constexpr std::uint32_t kMixBufferSamples = 16000;

extern ChannelState channels[32];

// volume_table, with a few spare entries after the last row. A row is
// filled the first time volume_row asks for it after build_mix_tables:
// a song uses a few dozen of the 256 rows, and a short render would
// otherwise spend a tenth of its time filling the rest.
struct MixTables {
    alignas(64) std::int16_t volume[256][256];  // [mix volume][sample byte]
    std::int16_t guard[16];
    bool row_filled[256];
};
extern MixTables mix_tables;
inline const std::int16_t (&volume_table)[256][256] = mix_tables.volume;

void fill_volume_row(std::uint8_t volume);

// Row `volume` of volume_table, filled if this is its first use.
inline const std::int16_t* volume_row(std::uint8_t volume) {
    if (!mix_tables.row_filled[volume]) fill_volume_row(volume);
    return mix_tables.volume[volume];
}

// clip_table does not depend on the module: it is constant data, built by
// the compiler, so that a run only pages in the entries it reads.
struct ClipTable {
    alignas(64) std::int16_t values[65536];  // [16-bit mix sum]
};
extern const ClipTable clip_values;
inline const std::int16_t (&clip_table)[65536] = clip_values.values;

// 16000 accumulators, zero when a block's mixing starts. Points at memory
// that the sound driver (or a tool) provides.
extern std::int16_t* mix_buffer;
// Nominal mixing rate: 8000, 16000 or 21000.
extern std::uint32_t mixing_rate;
// Output samples per tick.
extern std::uint32_t block_length;

// floor(floor(rate * 10 / bpm) / 4). A bpm of 0 counts as 1, and
// the result is held to 1..15999 so that block_length + 1 samples always
// fit the 16000 accumulators. Used by effect F and by sound start.
std::uint32_t compute_block_length(std::uint32_t rate, std::uint32_t bpm);

// Called once by sound start, after the module is loaded: sets
// volume_table up for xm_module.channel_count (its rows are filled as
// volume_row asks for them) and resets all 32 channels.
void build_mix_tables();

// Called once per tick after player_tick: mixes block_length + 1 samples of
// every channel into mix_buffer, converts them into `destination` and
// clears the accumulators.
void mix_block(std::uint8_t* destination);

// One channel's block_length + 1 (or `count`) samples into accumulators.
// The kernels are selectable so that tests can hold the fast ones to the
// plain one, sample by sample.
// avx512: the AVX2 kernel with runs picked out of registers by AVX-512BW.
enum class MixKernel : std::uint8_t { plain, portable, avx2, avx512 };
void mix_channel(ChannelState& channel, std::int16_t* accumulators, std::uint32_t count,
                 MixKernel kernel);
// The kernel mix_block uses by default: the fastest the processor has.
// A kernel asked for that the processor lacks runs as the next below it.
MixKernel best_mix_kernel();
void set_mix_kernel(MixKernel kernel);

}  // namespace brimvale
