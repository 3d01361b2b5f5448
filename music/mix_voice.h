// What every mixing kernel shares: the channel's fields as the sample loop
// keeps them, the per-sample step, and the arithmetic of runs
// between loop events. Internal to the mixer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "music/mixer.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRIMVALE_HAVE_AVX2_KERNEL 1
#endif

namespace brimvale::mixing {

enum Loop { kNoLoop, kForward, kPingPong };

// Changes whenever build_mix_tables sets volume_table up again, so that values
// held from the old rows are not used again.
extern std::uint32_t table_generation;
// k of the last build: row v of volume_table holds (s * v * k) >> 8 for
// the sample byte s.
extern std::int32_t table_factor;

[[gnu::always_inline]] inline void accumulate(std::int16_t& accumulator, int value) {
    accumulator = std::int16_t(std::uint16_t(std::uint16_t(accumulator) + std::uint16_t(value)));
}

// The value of one sample, through the channel's row of volume_table.
template <bool Wide>
[[gnu::always_inline]] inline int sample_value(const std::uint8_t* data, std::size_t index, const std::int16_t* row) {
    if constexpr (Wide) {
        return row[data[index + 1]] + (row[data[index]] >> 8);
    } else {
        return row[data[index]];
    }
}

// The channel's fields the sample loop keeps in registers.
struct Voice {
    const std::uint8_t* data;
    std::uint32_t position;
    std::uint32_t fraction;
    std::uint32_t step;  // with the direction bit
    std::uint32_t step_fraction;
    std::uint32_t length;
    std::uint32_t loop_start;
    std::uint32_t loop_end;
    const std::int16_t* row;  // the channel's row of volume_table
    std::uint64_t D;  // the step in 1/65536 values, without the direction bit
    // v * k: the row as a product, (s * scale) >> 8. `product`: the factor
    // fits a signed 16-bit one (every channel count but 1), so that the fast
    // kernels may multiply instead of reading the table.
    std::int32_t scale;
    bool product;
    bool wide;
    Loop kind;
    bool playing;
};

// One output sample of the plain loop: read, advance, apply the loop
// rule. Returns false when a sample without loop ended.
// The read index is held to the data and its spare bytes, and
// a backward step that would pass the start of the data stops at 0.
template <bool Wide, Loop kind>
[[gnu::always_inline]] inline bool plain_step(Voice& v, std::int16_t& accumulator, const std::int16_t* row) {
    const std::uint32_t index = v.position < v.length ? v.position : v.length;
    accumulate(accumulator, sample_value<Wide>(v.data, index, row));
    v.fraction += v.step_fraction;
    const std::uint32_t carry = v.fraction >> 16;
    v.fraction &= 0xFFFF;
    const std::uint64_t distance = std::uint64_t((v.step & 0x7FFF) + carry) * (Wide ? 2 : 1);
    const bool backward = kind == kPingPong && (v.step & kStepBackward);
    if (backward) {
        v.position = distance > v.position ? 0 : std::uint32_t(v.position - distance);
    } else {
        const std::uint64_t moved = v.position + distance;
        v.position = moved > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(moved);
    }
    if constexpr (kind == kNoLoop) {
        if (v.position >= v.length) return false;
    } else if constexpr (kind == kForward) {
        if (v.position >= v.loop_end) {
            v.position = v.loop_start;
            v.fraction = 0;
        }
    } else {
        if (!backward && v.position > v.loop_end) {
            v.step |= kStepBackward;
            v.fraction = 0;
        } else if (backward && v.position <= v.loop_start) {
            v.step &= ~std::uint32_t(kStepBackward);
            v.fraction = 0;
        }
    }
    return true;
}

// How many read-and-advance steps can run from here before the loop rule
// has anything to do, every read landing inside the data. The position
// after n steps is position +- m * floor((fraction + n * D) / 65536).
template <bool Wide, Loop kind>
[[gnu::always_inline]] inline std::uint64_t free_steps(const Voice& v, std::uint64_t D) {
    constexpr std::uint64_t m = Wide ? 2 : 1;
    std::uint64_t room;  // byte distance the run may cover, exclusive
    if (kind == kPingPong && (v.step & kStepBackward)) {
        if (v.position > v.length || v.position <= v.loop_start) return 0;
        room = v.position - v.loop_start;
    } else {
        const std::uint64_t bound =
            kind == kNoLoop ? v.length : kind == kForward ? v.loop_end : std::uint64_t(v.loop_end) + 1;
        if (v.position >= bound) return 0;
        room = bound - v.position;
    }
    if (D == 0) return ~std::uint64_t(0);
    const std::uint64_t whole = (room - 1) / m;  // whole values the run may move
    return (((whole + 1) << 16) - v.fraction - 1) / D;
}

// The value read f / 65536 values from base, forward or backward.
template <bool Wide, bool Backward>
[[gnu::always_inline]] inline int value_at(const std::uint8_t* base, const std::int16_t* row,
                                           std::uint64_t f) {
    const std::ptrdiff_t offset = std::ptrdiff_t(f >> 16) * (Wide ? 2 : 1);
    const std::uint8_t* const at = Backward ? base - offset : base + offset;
    if constexpr (Wide && std::endian::native == std::endian::little) {
        // One load for both bytes of the word.
        std::uint16_t word;
        std::memcpy(&word, at, sizeof word);
        return row[word >> 8] + (row[word & 0xFF] >> 8);
    } else {
        return sample_value<Wide>(at, 0, row);
    }
}

// Moves the voice on by the whole values of f and keeps its fraction.
template <bool Backward>
[[gnu::always_inline]] inline void move_by(Voice& v, std::uint64_t f) {
    const std::uint32_t moved = std::uint32_t(f >> 16) * (v.wide ? 2u : 1u);
    v.position = Backward ? v.position - moved : v.position + moved;
    v.fraction = std::uint32_t(f & 0xFFFF);
}

// A run is at most this long: the fast kernels fill their values a chunk of
// this many samples at a time.
constexpr std::uint32_t kRunLimit = 512;

// The fast kernels work a chunk of this many samples at a time.
constexpr std::uint32_t kBlockChunk = 512;

// The channel's fields as the sample loop uses them, at the start of a
// block.
inline Voice load_voice(const ChannelState& c) {
    Voice v;
    v.data = c.sample_data;
    v.position = c.position;
    v.fraction = c.position_fraction;
    v.step = c.step;
    v.step_fraction = c.step_fraction;
    v.length = c.sample_length;
    // A loop is held within the sample's data.
    v.loop_start = c.loop_start < v.length ? c.loop_start : v.length;
    const std::uint64_t end = std::uint64_t(v.loop_start) + c.loop_length;
    v.loop_end = end < v.length ? std::uint32_t(end) : v.length;
    v.row = volume_row(c.mix_volume);
    v.D = (std::uint64_t(v.step & 0x7FFF) << 16) | v.step_fraction;
    v.scale = std::int32_t(c.mix_volume) * table_factor;
    v.product = v.scale <= 0x7FFF;
    v.wide = c.sample_type & 0x10;
    v.kind = (c.sample_type & 0x02) ? kPingPong : (c.sample_type & 0x01) ? kForward : kNoLoop;
    v.playing = true;
    // A block that starts at or beyond the end of the data (a
    // sample offset past the end) ends a sample without loop and restarts a
    // forward loop; a ping-pong loop reads its spare bytes and turns.
    if (v.kind == kNoLoop && v.position >= v.length) v.playing = false;
    if (v.kind == kForward && v.position >= v.length) {
        v.position = v.loop_start;
        v.fraction = 0;
    }
    return v;
}

inline void store_voice(ChannelState& c, const Voice& v) {
    if (!v.playing) c.instrument = 0;
    c.position = v.position;
    c.position_fraction = std::uint16_t(v.fraction);
    c.step = std::uint16_t(v.step);
}

// Calls Op::run<Wide, kind>(v, args...) for the voice's sample width and
// loop kind: each kernel's loops are built for all six, chosen here.
template <class Op, class... Args>
[[gnu::always_inline]] inline auto for_voice_kind(Voice& v, Args... args) {
    if (v.wide) {
        if (v.kind == kNoLoop) return Op::template run<true, kNoLoop>(v, args...);
        if (v.kind == kForward) return Op::template run<true, kForward>(v, args...);
        return Op::template run<true, kPingPong>(v, args...);
    }
    if (v.kind == kNoLoop) return Op::template run<false, kNoLoop>(v, args...);
    if (v.kind == kForward) return Op::template run<false, kForward>(v, args...);
    return Op::template run<false, kPingPong>(v, args...);
}

// The kernels' entry points: one voice's `count` samples into the
// accumulators, and a whole block of the first channel_count channels
// converted into `destination`.
void mix_portable(Voice& v, std::int16_t* accumulators, std::uint32_t count);
void block_portable(std::int16_t* accumulators, std::uint8_t* destination, std::uint32_t count,
                    int channel_count);
#ifdef BRIMVALE_HAVE_AVX2_KERNEL
// With `windows` (the avx512 kernel), runs are picked out of registers by
// AVX-512BW word permutes where the step allows.
void mix_avx2(Voice& v, std::int16_t* accumulators, std::uint32_t count, bool windows);
void block_avx2(std::int16_t* accumulators, std::uint8_t* destination, std::uint32_t count,
                int channel_count, bool windows);
#endif

}  // namespace brimvale::mixing
