#include "music/mixer.h"

#include <bit>
#include <cstring>
#include <utility>

#include "music/xm.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRIMVALE_HAVE_AVX2_KERNEL 1
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brimvale {

ChannelState channels[32];
MixTables mix_tables;
std::int16_t* mix_buffer = nullptr;
std::uint32_t mixing_rate = 21000;
std::uint32_t block_length = 420;

namespace {
// Changes whenever build_mix_tables refills volume_table, so that values
// held from the old rows are not used again.
std::uint32_t table_generation = 0;
}  // namespace

std::uint32_t compute_block_length(std::uint32_t rate, std::uint32_t bpm) {
    if (bpm == 0) bpm = 1;
    const std::uint64_t length = (std::uint64_t(rate) * 10 / bpm) / 4;
    if (length < 1) return 1;
    if (length > kMixBufferSamples - 1) return kMixBufferSamples - 1;
    return std::uint32_t(length);
}

void build_mix_tables() {
    const int count = xm_module.channel_count;
    // Safe form: a module without channels builds the one-channel table.
    const int k = 256 / (count > 0 ? count : 1);
    for (int v = 0; v < 256; ++v) {
        for (int b = 0; b < 256; ++b) {
            const int s = std::int8_t(std::uint8_t(b));
            mix_tables.volume[v][b] = std::int16_t((s * v * k) >> 8);  // floor
        }
    }
    for (int t = 0; t < 65536; ++t) {
        int doubled = 2 * std::int16_t(std::uint16_t(t));
        if (doubled > 32767) doubled = 32767;
        if (doubled < -32767) doubled = -32767;
        mix_tables.clip[t] = std::int16_t(doubled);
    }
    ++table_generation;
    for (ChannelState& c : channels) {
        c = ChannelState{};
        c.fade_volume = 65535;
    }
}

namespace {

enum Loop { kNoLoop, kForward, kPingPong };

MixKernel active_kernel = best_mix_kernel();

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
    bool wide;
    Loop kind;
    bool playing;
};

// One output sample exactly as the design's loop does it: read, advance,
// apply the loop rule. Returns false when a sample without loop ended.
// Safe forms: the read index is held to the data and its spare bytes, and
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

// A run of n steps without bound checks, each value stored into out[k].
// Step k of the run reads the value (fraction + k * D) >> 16 values from
// the run's first one, so the eight positions of a pass come from the
// pass's start at once and no step waits for the one before it.
template <bool Wide, bool Backward>
[[gnu::always_inline]] inline void run_values(Voice& v, std::int16_t* out, std::uint32_t n) {
    const std::uint8_t* const base = v.data + v.position;
    const std::int16_t* const row = v.row;
    const std::uint64_t D = v.D;
    std::uint64_t f = v.fraction;
    std::int16_t* o = out;
    std::int16_t* const passes_end = o + (n & ~7u);
    for (; o != passes_end; o += 8) {
        const std::uint64_t f1 = f + D, f2 = f + 2 * D, f3 = f1 + 2 * D;
        o[0] = std::int16_t(value_at<Wide, Backward>(base, row, f));
        o[1] = std::int16_t(value_at<Wide, Backward>(base, row, f1));
        o[2] = std::int16_t(value_at<Wide, Backward>(base, row, f2));
        o[3] = std::int16_t(value_at<Wide, Backward>(base, row, f3));
        o[4] = std::int16_t(value_at<Wide, Backward>(base, row, f + 4 * D));
        o[5] = std::int16_t(value_at<Wide, Backward>(base, row, f1 + 4 * D));
        o[6] = std::int16_t(value_at<Wide, Backward>(base, row, f2 + 4 * D));
        o[7] = std::int16_t(value_at<Wide, Backward>(base, row, f3 + 4 * D));
        f += 8 * D;
    }
    for (std::uint32_t left = n & 7u; left != 0; --left) {
        *o++ = std::int16_t(value_at<Wide, Backward>(base, row, f));
        f += D;
    }
    move_by<Backward>(v, f);
}

// A run is at most this long: the fast kernels fill their values a chunk of
// this many samples at a time.
constexpr std::uint32_t kRunLimit = 512;
// Runs this long and longer hold their values when the step is below one.
constexpr std::uint32_t kHeldMinimum = 32;

// A step below one value reads each value of the run at least once and most
// of them several times in a row: each is looked up in volume_table once,
// into out[0 .. held - 1], and the samples are then spread from there, last
// to first. Sample k reads held value (fraction + k * D) >> 16, which is at
// most k, so no held value is overwritten before the last sample that reads
// it, and no read waits on a store just made. Returns how many values were
// held.
template <bool Wide, bool Backward>
[[gnu::always_inline]] inline std::uint32_t hold_values(const Voice& v, std::int16_t* out, std::uint32_t n) {
    const std::uint8_t* const base = v.data + v.position;
    const std::int16_t* const row = v.row;
    const std::uint32_t count = std::uint32_t((v.fraction + std::uint64_t(n - 1) * v.D) >> 16) + 1;
    for (std::uint32_t j = 0; j < count; ++j)
        out[j] = std::int16_t(value_at<Wide, Backward>(base, row, std::uint64_t(j) << 16));
    return count;
}

// Whether a run goes through held values: a step below one value and a run
// long enough to pay for the set-up. Only the AVX2 kernel spreads them (by
// byte shuffles); one scalar load and store per sample measured slower than
// the eight-position passes.
[[gnu::always_inline]] inline bool holds(const Voice& v, std::uint32_t n) {
    return v.D < 0x10000 && n >= kHeldMinimum && n <= kRunLimit;
}

// Up to `count` values of one voice into out, runs between the loop rule's
// events and the plain step at each event. Returns how many it stored:
// fewer than count only when a sample without loop ended.
template <class Runs, bool Wide, Loop kind>
[[gnu::always_inline]] inline std::uint32_t fill_values(Voice& v, std::int16_t* out,
                                                        std::uint32_t count) {
    std::uint32_t i = 0;
    while (i < count) {
        const std::uint64_t free = free_steps<Wide, kind>(v, v.D);
        if constexpr (kind == kForward) {
            // A forward loop restarts each lap at loop_start with no
            // fraction, so from there the values repeat every lap + 1
            // samples (the lap's run and the step that wraps): one lap is
            // mixed and copied on, and the position comes from the samples
            // left over.
            const std::uint64_t period = free + 1;
            if (v.fraction == 0 && v.position == v.loop_start && free < count && 2 * period <= count - i) {
                const std::uint32_t first = i;
                if (free > 0) Runs::template run<Wide, false>(v, out + i, std::uint32_t(free));
                i += std::uint32_t(free);
                out[i] = 0;
                plain_step<Wide, kind>(v, out[i], v.row);
                ++i;
                // The step that ends a lap always wraps; should it not,
                // the lap is not repeated.
                if (v.fraction != 0 || v.position != v.loop_start) continue;
                const std::uint32_t total = count - first;
                for (std::uint32_t copied = std::uint32_t(period); copied < total;) {
                    const std::uint32_t n = copied < total - copied ? copied : total - copied;
                    std::memcpy(out + first + copied, out + first, n * sizeof out[0]);
                    copied += n;
                }
                const std::uint64_t f = (total % period) * v.D;
                move_by<false>(v, f);
                return count;
            }
        }
        const std::uint32_t run = free < count - i ? std::uint32_t(free) : count - i;
        if (run > 0) {
            if (kind == kPingPong && (v.step & kStepBackward)) Runs::template run<Wide, true>(v, out + i, run);
            else Runs::template run<Wide, false>(v, out + i, run);
            i += run;
            if (i == count) break;
        }
        out[i] = 0;
        v.playing = plain_step<Wide, kind>(v, out[i], v.row);
        ++i;
        if (!v.playing) break;
    }
    return i;
}

#if defined(__GNUC__) || defined(__clang__)
// 16-bit lanes as wide as one vector register of the build: 8 in the
// portable one (wider ones would go through the stack there), 16 in the
// AVX2 one.
typedef std::uint16_t Lanes8 __attribute__((vector_size(16)));
typedef std::uint16_t Lanes16 __attribute__((vector_size(32)));
#else
typedef std::uint16_t Lanes8[8];  // names only: the scalar loops are used
typedef std::uint16_t Lanes16[16];
#endif

// accumulators[i] += values[i] with 16-bit wrap-around.
template <class Lanes>
[[gnu::always_inline]] inline void add_values(std::int16_t* __restrict accumulators,
                                              const std::int16_t* __restrict values, std::uint32_t n) {
    std::uint32_t i = 0;
#if defined(__GNUC__) || defined(__clang__)
    constexpr std::uint32_t kLanes = sizeof(Lanes) / 2;
    for (; i + kLanes <= n; i += kLanes) {
        Lanes sum, value;
        std::memcpy(&sum, accumulators + i, sizeof sum);
        std::memcpy(&value, values + i, sizeof value);
        sum += value;
        std::memcpy(accumulators + i, &sum, sizeof sum);
    }
#endif
    for (; i < n; ++i)
        accumulators[i] = std::int16_t(std::uint16_t(accumulators[i]) + std::uint16_t(values[i]));
}

// Values per pass of the fast kernels: a channel's values go to a small
// buffer that stays in the first-level cache and are added to the
// accumulators a vector at a time, one store per channel-sample instead of
// a load and a store.
constexpr std::uint32_t kValueChunk = 512;

template <class Runs, bool Wide, Loop kind>
[[gnu::always_inline]] inline void mix_values(Voice& v, std::int16_t* accumulators, std::uint32_t count) {
    alignas(32) std::int16_t values[kValueChunk];
    for (std::uint32_t done = 0; done < count && v.playing;) {
        const std::uint32_t n = count - done < kValueChunk ? count - done : kValueChunk;
        const std::uint32_t stored = fill_values<Runs, Wide, kind>(v, values, n);
        add_values<typename Runs::Lanes>(accumulators + done, values, stored);
        done += stored;
    }
}

template <class Runs>
[[gnu::always_inline]] inline void mix_fast(Voice& v, std::int16_t* accumulators, std::uint32_t count) {
    if (v.wide) {
        if (v.kind == kNoLoop) mix_values<Runs, true, kNoLoop>(v, accumulators, count);
        else if (v.kind == kForward) mix_values<Runs, true, kForward>(v, accumulators, count);
        else mix_values<Runs, true, kPingPong>(v, accumulators, count);
    } else {
        if (v.kind == kNoLoop) mix_values<Runs, false, kNoLoop>(v, accumulators, count);
        else if (v.kind == kForward) mix_values<Runs, false, kForward>(v, accumulators, count);
        else mix_values<Runs, false, kPingPong>(v, accumulators, count);
    }
}

// Accumulators to output bytes, then cleared. With vectors: the high byte
// of 2 * t saturated to 16 bits, plus 128 (flipping the top bit); that is
// the high byte of clip_table[t] for every t, -32768 and -32767 alike
// giving 0x80. The rest goes through clip_table.
[[gnu::always_inline]] inline void convert_fast(std::int16_t* accumulators, std::uint8_t* destination,
                                                std::uint32_t count) {
    const std::int16_t* const clip = mix_tables.clip;
    std::uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8(char(0x80));
    for (; i + 16 <= count; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(accumulators + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(accumulators + i + 8));
        a = _mm_srai_epi16(_mm_adds_epi16(a, a), 8);
        b = _mm_srai_epi16(_mm_adds_epi16(b, b), 8);
        const __m128i bytes = _mm_xor_si128(_mm_packs_epi16(a, b), flip);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), bytes);
    }
#endif
    for (; i < count; ++i)
        destination[i] = std::uint8_t((std::uint16_t(clip[std::uint16_t(accumulators[i])]) >> 8) + 128);
    std::memset(accumulators, 0, count * sizeof accumulators[0]);
}

// The channel's fields as the sample loop uses them, at the start of a
// block.
Voice load_voice(const ChannelState& c) {
    Voice v;
    v.data = c.sample_data;
    v.position = c.position;
    v.fraction = c.position_fraction;
    v.step = c.step;
    v.step_fraction = c.step_fraction;
    v.length = c.sample_length;
    // Safe form: a loop is held within the sample's data.
    v.loop_start = c.loop_start < v.length ? c.loop_start : v.length;
    const std::uint64_t end = std::uint64_t(v.loop_start) + c.loop_length;
    v.loop_end = end < v.length ? std::uint32_t(end) : v.length;
    v.row = mix_tables.volume[c.mix_volume];
    v.D = (std::uint64_t(v.step & 0x7FFF) << 16) | v.step_fraction;
    v.wide = c.sample_type & 0x10;
    v.kind = (c.sample_type & 0x02) ? kPingPong : (c.sample_type & 0x01) ? kForward : kNoLoop;
    v.playing = true;
    // Safe form: a block that starts at or beyond the end of the data (a
    // sample offset past the end) ends a sample without loop and restarts a
    // forward loop; a ping-pong loop reads its spare bytes and turns.
    if (v.kind == kNoLoop && v.position >= v.length) v.playing = false;
    if (v.kind == kForward && v.position >= v.length) {
        v.position = v.loop_start;
        v.fraction = 0;
    }
    return v;
}

void store_voice(ChannelState& c, const Voice& v) {
    if (!v.playing) c.instrument = 0;
    c.position = v.position;
    c.position_fraction = std::uint16_t(v.fraction);
    c.step = std::uint16_t(v.step);
}

// The whole block at once: every playing channel's values of a chunk go to
// a buffer of their own, then one pass sums all of them into the
// accumulators a vector at a time, so that each accumulator is read and
// written once per chunk rather than once per channel.
constexpr std::uint32_t kBlockChunk = 512;
alignas(32) std::int16_t chunk_values[32][kBlockChunk];
static_assert(kBlockChunk <= kRunLimit && kValueChunk <= kRunLimit);

template <class Runs>
[[gnu::always_inline]] inline std::uint32_t fill_any(Voice& v, std::int16_t* out, std::uint32_t count) {
    if (v.wide) {
        if (v.kind == kNoLoop) return fill_values<Runs, true, kNoLoop>(v, out, count);
        if (v.kind == kForward) return fill_values<Runs, true, kForward>(v, out, count);
        return fill_values<Runs, true, kPingPong>(v, out, count);
    }
    if (v.kind == kNoLoop) return fill_values<Runs, false, kNoLoop>(v, out, count);
    if (v.kind == kForward) return fill_values<Runs, false, kForward>(v, out, count);
    return fill_values<Runs, false, kPingPong>(v, out, count);
}

// accumulators[i] += the sum of sources[k][i], 16-bit wrap-around.
template <class Lanes>
[[gnu::always_inline]] inline void sum_values(std::int16_t* accumulators, const std::int16_t* const* sources,
                                              int source_count, std::uint32_t n) {
    std::uint32_t i = 0;
#if defined(__GNUC__) || defined(__clang__)
    constexpr std::uint32_t kLanes = sizeof(Lanes) / 2;
    for (; i + kLanes <= n; i += kLanes) {
        Lanes sum, value;
        std::memcpy(&sum, accumulators + i, sizeof sum);
        for (int k = 0; k < source_count; ++k) {
            std::memcpy(&value, sources[k] + i, sizeof value);
            sum += value;
        }
        std::memcpy(accumulators + i, &sum, sizeof sum);
    }
    if (i < n && source_count > 0) {
        // The sources are kBlockChunk long, so their lanes past n can be
        // read; the accumulators' tail goes through a full vector.
        Lanes sum{}, value;
        std::memcpy(&sum, accumulators + i, (n - i) * sizeof accumulators[0]);
        for (int k = 0; k < source_count; ++k) {
            std::memcpy(&value, sources[k] + i, sizeof value);
            sum += value;
        }
        std::memcpy(accumulators + i, &sum, (n - i) * sizeof accumulators[0]);
        i = n;
    }
#endif
    for (; i < n; ++i) {
        std::uint16_t sum = std::uint16_t(accumulators[i]);
        for (int k = 0; k < source_count; ++k) sum = std::uint16_t(sum + std::uint16_t(sources[k][i]));
        accumulators[i] = std::int16_t(sum);
    }
}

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
    std::uint8_t bytes[kLapMax + 1];  // the loop's bytes the values came from, and one after
    alignas(32) std::int16_t values[kLapMax + kBlockChunk];
};
Lap laps[32];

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

template <class Runs>
[[gnu::always_inline]] inline void mix_channels_fast(std::int16_t* accumulators, std::uint32_t count,
                                                     int channel_count) {
    Voice voices[32];
    ChannelState* owners[32];
    Lap* voice_laps[32];
    int active = 0;
    for (int c = 0; c < channel_count; ++c) {
        ChannelState& ch = channels[c];
        if (ch.instrument == 0) continue;
        if (ch.sample_data == nullptr) {
            ch.instrument = 0;
            continue;
        }
        voices[active] = load_voice(ch);
        owners[active] = &ch;
        voice_laps[active] = &laps[c];
        ++active;
    }
    for (std::uint32_t start = 0; start < count; start += kBlockChunk) {
        const std::uint32_t n = count - start < kBlockChunk ? count - start : kBlockChunk;
        const std::int16_t* sources[32];
        int filled = 0;
        for (int j = 0; j < active; ++j) {
            Voice& v = voices[j];
            if (!v.playing) continue;
            if (v.kind == kForward) {
                const std::int16_t* const window = v.wide ? lap_window<Runs, true>(v, *voice_laps[j], n)
                                                          : lap_window<Runs, false>(v, *voice_laps[j], n);
                if (window != nullptr) {
                    sources[filled++] = window;
                    continue;
                }
            }
            std::int16_t* const out = chunk_values[filled];
            const std::uint32_t stored = fill_any<Runs>(v, out, n);
            // A sample that ended adds nothing more.
            if (stored < n) std::memset(out + stored, 0, (n - stored) * sizeof out[0]);
            sources[filled++] = out;
        }
        sum_values<typename Runs::Lanes>(accumulators + start, sources, filled, n);
    }
    for (int j = 0; j < active; ++j) store_voice(*owners[j], voices[j]);
}

// The runs are functions of their own: inlined into the channel loop they
// leave too few registers for the eight positions of a pass.
struct PortableRuns {
    using Lanes = Lanes8;
    template <bool Wide, bool Backward>
    [[gnu::noinline]] static void run(Voice& v, std::int16_t* out, std::uint32_t n) {
        run_values<Wide, Backward>(v, out, n);
    }
};

void mix_portable(Voice& v, std::int16_t* accumulators, std::uint32_t count) {
    mix_fast<PortableRuns>(v, accumulators, count);
}
void block_portable(std::int16_t* accumulators, std::uint8_t* destination, std::uint32_t count,
                    int channel_count) {
    mix_channels_fast<PortableRuns>(accumulators, count, channel_count);
    convert_fast(accumulators, destination, count);
}

#ifdef BRIMVALE_HAVE_AVX2_KERNEL
// run_held sixteen samples at a time, last pass first. The eight samples
// of each half of a register read at most eight consecutive held values
// (the step is below one), so each half is one byte shuffle of the eight
// values from the half's first index on. Those eight lie below the pass's
// own samples and above nothing a later pass writes first.
template <bool Wide, bool Backward>
__attribute__((target("avx2,bmi,bmi2"))) inline void run_held_avx2(Voice& v, std::int16_t* out,
                                                                   std::uint32_t n) {
    hold_values<Wide, Backward>(v, out, n);
    const std::uint32_t D = std::uint32_t(v.D);
    const std::uint32_t end = v.fraction + n * D;
    const std::uint32_t passes = n & ~15u;
    std::uint32_t k = n;
    for (std::uint32_t f = end - D; k > passes; f -= D) out[--k] = out[f >> 16];
    // Positions of samples 0..3, 8..11 and 4..7, 12..15 of a pass, so that
    // packing them gives samples 0..7 in the low half and 8..15 in the high.
    std::uint32_t f = v.fraction + (passes - 16) * D;
    __m256i low = _mm256_setr_epi32(int(f), int(f + D), int(f + 2 * D), int(f + 3 * D), int(f + 8 * D),
                                    int(f + 9 * D), int(f + 10 * D), int(f + 11 * D));
    __m256i high = _mm256_add_epi32(low, _mm256_set1_epi32(int(4 * D)));
    const __m256i pass = _mm256_set1_epi32(int(16 * D));
    const __m256i odd_byte = _mm256_set1_epi16(0x0100);
    for (; k != 0; k -= 16) {
        const __m256i index = _mm256_packus_epi32(_mm256_srli_epi32(low, 16), _mm256_srli_epi32(high, 16));
        __m256i first = _mm256_shufflelo_epi16(index, 0);
        first = _mm256_unpacklo_epi64(first, first);
        const __m256i offset = _mm256_slli_epi16(_mm256_sub_epi16(index, first), 1);
        // Bytes 2i and 2i + 1 of each value.
        const __m256i control =
            _mm256_or_si256(offset, _mm256_add_epi16(_mm256_slli_epi16(offset, 8), odd_byte));
        const __m128i values_low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + (f >> 16)));
        const __m128i values_high =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + ((f + 8 * D) >> 16)));
        const __m256i values = _mm256_inserti128_si256(_mm256_castsi128_si256(values_low), values_high, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k - 16), _mm256_shuffle_epi8(values, control));
        low = _mm256_sub_epi32(low, pass);
        high = _mm256_sub_epi32(high, pass);
        f -= 16 * D;
    }
    move_by<Backward>(v, end);
}

// The same code built for AVX2 machines.
struct Avx2Runs {
    using Lanes = Lanes16;
    template <bool Wide, bool Backward>
    [[gnu::noinline]] __attribute__((target("avx2,bmi,bmi2"))) static void run(Voice& v, std::int16_t* out,
                                                                              std::uint32_t n) {
        if (holds(v, n)) run_held_avx2<Wide, Backward>(v, out, n);
        else run_values<Wide, Backward>(v, out, n);
    }
};

__attribute__((target("avx2,bmi,bmi2"))) void mix_avx2(Voice& v, std::int16_t* accumulators,
                                                       std::uint32_t count) {
    mix_fast<Avx2Runs>(v, accumulators, count);
}
__attribute__((target("avx2,bmi,bmi2"))) void block_avx2(std::int16_t* accumulators,
                                                         std::uint8_t* destination, std::uint32_t count,
                                                         int channel_count) {
    mix_channels_fast<Avx2Runs>(accumulators, count, channel_count);
    convert_fast(accumulators, destination, count);
}
#endif


// The design's loop, one output sample at a time: the reference the fast
// kernels are held to.
template <bool Wide, Loop kind>
void mix_plain(Voice& v, std::int16_t* accumulators, std::uint32_t count) {
    for (std::uint32_t i = 0; v.playing && i < count; ++i)
        v.playing = plain_step<Wide, kind>(v, accumulators[i], v.row);
}

void mix_plain(Voice& v, std::int16_t* accumulators, std::uint32_t count) {
    if (v.wide) {
        if (v.kind == kNoLoop) mix_plain<true, kNoLoop>(v, accumulators, count);
        else if (v.kind == kForward) mix_plain<true, kForward>(v, accumulators, count);
        else mix_plain<true, kPingPong>(v, accumulators, count);
    } else {
        if (v.kind == kNoLoop) mix_plain<false, kNoLoop>(v, accumulators, count);
        else if (v.kind == kForward) mix_plain<false, kForward>(v, accumulators, count);
        else mix_plain<false, kPingPong>(v, accumulators, count);
    }
}

void mix_range(Voice& v, std::int16_t* accumulators, std::uint32_t count, MixKernel kernel) {
    if (!v.playing) return;
    switch (kernel) {
    case MixKernel::plain: mix_plain(v, accumulators, count); break;
#ifdef BRIMVALE_HAVE_AVX2_KERNEL
    case MixKernel::avx2: mix_avx2(v, accumulators, count); break;
#endif
    default: mix_portable(v, accumulators, count); break;
    }
}

bool cpu_has_avx2() {
#ifdef BRIMVALE_HAVE_AVX2_KERNEL
    // Also asked while static objects are built, before the library's own
    // start-up has looked at the processor.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    }();
    return has;
#else
    return false;
#endif
}

// The AVX2 kernel where the processor has it, else the portable one.
MixKernel usable(MixKernel kernel) {
    return kernel == MixKernel::avx2 && !cpu_has_avx2() ? MixKernel::portable : kernel;
}

}  // namespace

MixKernel best_mix_kernel() { return cpu_has_avx2() ? MixKernel::avx2 : MixKernel::portable; }

void set_mix_kernel(MixKernel kernel) { active_kernel = usable(kernel); }

void mix_channel(ChannelState& c, std::int16_t* accumulators, std::uint32_t count,
                 MixKernel kernel) {
    if (c.instrument == 0) return;
    if (c.sample_data == nullptr) {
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
    std::uint32_t count = block_length + 1;
    if (count > kMixBufferSamples) count = kMixBufferSamples;
    const int channel_count = xm_module.channel_count < 32 ? xm_module.channel_count : 32;
    switch (active_kernel) {
    case MixKernel::plain: {
        for (int c = 0; c < channel_count; ++c) mix_channel(channels[c], accumulators, count, MixKernel::plain);
        const std::int16_t* const clip = mix_tables.clip;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint16_t clipped = std::uint16_t(clip[std::uint16_t(accumulators[i])]);
            destination[i] = std::uint8_t((clipped >> 8) + 128);
        }
        std::memset(accumulators, 0, count * sizeof accumulators[0]);
        break;
    }
#ifdef BRIMVALE_HAVE_AVX2_KERNEL
    case MixKernel::avx2: block_avx2(accumulators, destination, count, channel_count); break;
#endif
    default: block_portable(accumulators, destination, count, channel_count); break;
    }
}

}  // namespace brimvale
