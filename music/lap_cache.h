// The lap cache of the fast kernels: one lap of a forward loop's values
// per channel, held from block to block. Internal to the mixer.
#pragma once

#include <cstdint>
#include <cstring>

#include "music/mix_voice.h"

namespace brimvale::mixing {

// One lap of a forward loop, held from block to block. Once a forward
// loop has wrapped, its values repeat every lap (from loop_start with no
// fraction), and they depend only on the loop's bytes, the step and the
// volume row: while those stay the same, a block's values are a window of
// the held lap and nothing is looked up again. The lap is stored followed
// by its first kBlockChunk values again, so that any chunk is one
// contiguous window.
constexpr std::uint32_t kLapMax = 2048;  // samples of a lap and bytes of its loop
struct Lap {
    const std::uint8_t* data = nullptr;
    const std::int16_t* row = nullptr;
    std::uint64_t D = 0;
    std::uint32_t loop_start = 0;
    std::uint32_t loop_end = 0;
    std::uint32_t generation = 0;
    std::uint32_t period = 0;  // samples of the lap; 0 while nothing is held
    bool wide = false;
    std::uint8_t bytes[kLapMax + 1] = {};  // the loop's bytes the values came from, and one after
    alignas(32) std::int16_t values[kLapMax + kBlockChunk] = {};
};
// Zero at load, with no code run at start-up: a lap's pages are touched
// only when a channel uses it.
constinit inline Lap laps[32];

// The voice's next n values as a window of its channel's held lap, with the
// voice moved on past them; nullptr when the voice is not on its loop's lap
// or the lap is not worth holding. The lap is filled here when it is not
// held yet: at once when it is no longer than the chunk, else when the same
// loop, step and row come back a second time.
template <class Runs, bool Wide>
[[gnu::always_inline]] inline const std::int16_t* lap_window(Voice& v, Lap& lap, std::uint32_t n) {
    constexpr std::uint32_t m = Wide ? 2 : 1;
    if (v.D == 0 || v.loop_end <= v.loop_start || v.loop_end - v.loop_start > kLapMax) return nullptr;
    if (v.position < v.loop_start || v.position >= v.loop_end) return nullptr;
    const std::uint32_t offset = v.position - v.loop_start;
    if (offset % m != 0) return nullptr;
    // Sample k of the lap sits at value (k * D) >> 16 with fraction
    // (k * D) & 0xFFFF: the voice is on the lap when that is its state.
    const std::uint64_t total = (std::uint64_t(offset / m) << 16) | v.fraction;
    if (total % v.D != 0) return nullptr;
    Voice from = v;
    from.position = v.loop_start;
    from.fraction = 0;
    const std::uint64_t period = free_steps<Wide, kForward>(from, v.D) + 1;
    const std::uint64_t k = total / v.D;
    if (period > kLapMax || k >= period) return nullptr;
    const std::uint32_t bytes = v.loop_end - v.loop_start + 1;
    const bool same = lap.data == v.data && lap.row == v.row && lap.D == v.D &&
                      lap.loop_start == v.loop_start && lap.loop_end == v.loop_end && lap.wide == Wide &&
                      lap.generation == table_generation;
    if (!same || lap.period != period || std::memcmp(lap.bytes, v.data + v.loop_start, bytes) != 0) {
        const bool again = same && lap.period == 0;
        lap.data = v.data;
        lap.row = v.row;
        lap.D = v.D;
        lap.loop_start = v.loop_start;
        lap.loop_end = v.loop_end;
        lap.wide = Wide;
        lap.generation = table_generation;
        lap.period = 0;
        if (period > n && !again) return nullptr;
        std::memcpy(lap.bytes, v.data + v.loop_start, bytes);
        // The lap's run, then the step that wraps (its read is still
        // inside the loop).
        if (period > 1) Runs::template run<Wide, false>(from, lap.values, std::uint32_t(period - 1));
        lap.values[period - 1] =
            std::int16_t(value_at<Wide, false>(v.data + v.loop_start, v.row, (period - 1) * v.D));
        const std::uint32_t total_values = std::uint32_t(period) + kBlockChunk;
        for (std::uint32_t copied = std::uint32_t(period); copied < total_values;) {
            const std::uint32_t c = copied < total_values - copied ? copied : total_values - copied;
            std::memcpy(lap.values + copied, lap.values, c * sizeof lap.values[0]);
            copied += c;
        }
        lap.period = std::uint32_t(period);
    }
    const std::uint64_t next = (k + n) % period;
    v.position = v.loop_start + std::uint32_t((next * v.D) >> 16) * m;
    v.fraction = std::uint32_t((next * v.D) & 0xFFFF);
    return lap.values + k;
}

}  // namespace brimvale::mixing
