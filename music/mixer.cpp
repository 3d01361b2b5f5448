/*
 * Owns the mixer's shared state and turns one tick of all channels into unsigned 8-bit samples.
 * build_mix_tables takes the volume scale from the module's channel count, so it has to run after
 * loading and before mixing. Each block then goes to the active kernel. On the plain path every
 * channel is copied into a Voice, added into the common accumulators and written back, and the
 * sums are converted through clip_table and cleared for the next block.
 */
#include "music/mixer.h"

#include <cstring>

#include "music/mix_voice.h"
#include "music/xm.h"
#include "platform/cpu_features.h"

namespace brimvale {

ChannelState channels[32];
MixTables mix_tables;
std::int16_t* mix_buffer = nullptr;
std::uint32_t mixing_rate = 21000;
std::uint32_t block_length = 420;

namespace mixing {
std::uint32_t table_generation = 0;
std::int32_t table_factor = 0;
}  // namespace mixing

namespace {

// The index is the bit pattern of a signed 16-bit sum, and the entry is twice that sum held to
// +-32767: 16384 would double to 32768 and gives 32767.
constexpr ClipTable build_clip_table() {
    ClipTable table{};
    for (int t = 0; t < 65536; ++t) {
        int doubled = 2 * std::int16_t(std::uint16_t(t));
        if (doubled > 32767) doubled = 32767;
        if (doubled < -32767) doubled = -32767;
        table.values[t] = std::int16_t(doubled);
    }
    return table;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; constexpr alone would
// keep it local to this translation unit.
constexpr ClipTable clip_values = build_clip_table();

std::uint32_t compute_block_length(std::uint32_t rate, std::uint32_t bpm) {
    if (bpm == 0) bpm = 1;
    // At a rate of 21000 and a bpm of 125: 210000 / 125 = 1680, and a quarter of that is 420.
    const std::uint64_t length = (std::uint64_t(rate) * 10 / bpm) / 4;
    if (length < 1) return 1;
    if (length > kMixBufferSamples - 1) return kMixBufferSamples - 1;
    return std::uint32_t(length);
}

void fill_volume_row(std::uint8_t volume) {
    // With 4 channels table_factor is 64, so volume 255 gives 16320 and the byte 127 becomes 8096.
    // Four such channels sum to 32384, still inside the 16 bits at which accumulate wraps.
    const int factor = int(volume) * mixing::table_factor;
    std::int16_t* const row = mix_tables.volume[volume];
    for (int b = 0; b < 256; ++b) {
        const int s = std::int8_t(std::uint8_t(b));
        row[b] = std::int16_t((s * factor) >> 8);  // floor
    }
    mix_tables.row_filled[volume] = true;
}

void build_mix_tables() {
    const int count = xm_module.channel_count;
    // A module without channels builds the one-channel table.
    mixing::table_factor = 256 / (count > 0 ? count : 1);
    // Rows filled with the previous factor must count as empty, or volume_row would go on
    // returning them.
    std::memset(mix_tables.row_filled, 0, sizeof mix_tables.row_filled);
    ++mixing::table_generation;
    for (ChannelState& c : channels) {
        c = ChannelState{};
        c.fade_volume = 65535;
    }
}

namespace {

using namespace mixing;

// Zero, which is MixKernel::plain, until dynamic initialisation has run.
MixKernel active_kernel = best_mix_kernel();

// The plain loop, one output sample at a time: the reference the fast
// kernels are held to.
struct PlainLoop {
    template <bool Wide, Loop kind>
    static void run(Voice& v, std::int16_t* accumulators, std::uint32_t count) {
        for (std::uint32_t i = 0; v.playing && i < count; ++i)
            v.playing = plain_step<Wide, kind>(v, accumulators[i], v.row);
    }
};

void mix_range(Voice& v, std::int16_t* accumulators, std::uint32_t count, MixKernel kernel) {
    if (!v.playing) return;
    switch (kernel) {
    case MixKernel::plain: for_voice_kind<PlainLoop>(v, accumulators, count); break;
#ifdef BRIMVALE_HAVE_AVX2_KERNEL
    case MixKernel::avx2: mix_avx2(v, accumulators, count, false); break;
    case MixKernel::avx512: mix_avx2(v, accumulators, count, true); break;
#endif
    // Also takes the AVX kinds in a build without the AVX2 kernel.
    default: mix_portable(v, accumulators, count); break;
    }
}

// Each kernel where the processor has what it needs, else the next below.
MixKernel usable(MixKernel kernel) {
    // Two steps in this order, so that an avx512 request can fall through avx2 to portable.
    if (kernel == MixKernel::avx512 && !cpu_has_avx512bw()) kernel = MixKernel::avx2;
    return kernel == MixKernel::avx2 && !cpu_has_avx2() ? MixKernel::portable : kernel;
}

}  // namespace

MixKernel best_mix_kernel() { return usable(MixKernel::avx512); }

void set_mix_kernel(MixKernel kernel) { active_kernel = usable(kernel); }

void mix_channel(ChannelState& c, std::int16_t* accumulators, std::uint32_t count,
                 MixKernel kernel) {
    if (c.instrument == 0) return;
    if (c.sample_data == nullptr) {
        // Marks the channel silent, so later blocks skip it until an instrument is set again.
        c.instrument = 0;
        return;
    }
    Voice v = load_voice(c);
    mix_range(v, accumulators, count, usable(kernel));
    store_voice(c, v);
}

void mix_block(std::uint8_t* destination) {
    std::int16_t* const accumulators = mix_buffer;
    if (accumulators == nullptr) return;
    // block_length is a writable global, so the count is held to the accumulators here too.
    std::uint32_t count = block_length + 1;
    if (count > kMixBufferSamples) count = kMixBufferSamples;
    const int channel_count = xm_module.channel_count < 32 ? xm_module.channel_count : 32;
    switch (active_kernel) {
    case MixKernel::plain: {
        for (int c = 0; c < channel_count; ++c) mix_channel(channels[c], accumulators, count, MixKernel::plain);
        const std::int16_t* const clip = clip_table;
        for (std::uint32_t i = 0; i < count; ++i) {
            // A sum of -256 doubles to 0xFE00; its high byte 254 plus 128 wraps to 126, just below
            // the silence level of 128.
            const std::uint16_t clipped = std::uint16_t(clip[std::uint16_t(accumulators[i])]);
            destination[i] = std::uint8_t((clipped >> 8) + 128);
        }
        std::memset(accumulators, 0, count * sizeof accumulators[0]);
        break;
    }
#ifdef BRIMVALE_HAVE_AVX2_KERNEL
    case MixKernel::avx2: block_avx2(accumulators, destination, count, channel_count, false); break;
    case MixKernel::avx512: block_avx2(accumulators, destination, count, channel_count, true); break;
#endif
    default: block_portable(accumulators, destination, count, channel_count); break;
    }
}

}  // namespace brimvale
