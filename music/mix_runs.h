// The fast kernels' common code, built once per kernel: `Runs` gives the
// kernel's run of values between loop events and its vector width. Each
// kernel's file instantiates it with its own target. Internal to the mixer.
#pragma once

#include <cstdint>
#include <cstring>

#include "music/lap_cache.h"
#include "music/mix_voice.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brimvale::mixing {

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

// Products instead of the table for 16-bit data. Row v of volume_table is
// (s * v * k) >> 8 for the byte s, so with w = v * k below 32768 the word
// with bytes h and l gives row[h] + (row[l] >> 8) = mulhi(h << 8, w) +
// mulhi(l, w), signed 16-bit multiplies-high, as floor((x >> 8) / 256) =
// x >> 16. The words are read first, one plain load each, and then scaled
// eight at a time, where the table takes three dependent loads a value.
// For 8-bit data the table's one read a value measured as fast, and AVX2
// gathers were slower for both kinds. Where the processor has AVX-512BW,
// runs of both kinds take their values from registers and multiply (see
// run_windows_avx512).
#if defined(__SSE2__)
inline constexpr bool kHaveProducts = true;
#else
inline constexpr bool kHaveProducts = false;
#endif

// The 16-bit word at f / 65536 words from base.
template <bool Backward>
[[gnu::always_inline]] inline std::uint16_t word_at(const std::uint8_t* base, std::uint64_t f) {
    const std::ptrdiff_t offset = std::ptrdiff_t(f >> 16) * 2;
    const std::uint8_t* const at = Backward ? base - offset : base + offset;
    return std::uint16_t(at[0] | (at[1] << 8));
}

// Each word of out[0 .. n - 1] replaced by its value at the factor w.
[[gnu::always_inline]] inline void scale_words(std::int16_t* out, std::uint32_t n, std::int32_t w) {
    std::uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i factor = _mm_set1_epi16(std::int16_t(w));
    const __m128i high_byte = _mm_set1_epi16(std::int16_t(0xFF00));
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        const __m128i high = _mm_mulhi_epi16(_mm_and_si128(x, high_byte), factor);
        const __m128i low = _mm_mulhi_epi16(_mm_srai_epi16(_mm_slli_epi16(x, 8), 8), factor);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi16(high, low));
    }
#endif
    for (; i < n; ++i) {
        const std::uint16_t x = std::uint16_t(out[i]);
        const int h = std::int8_t(x >> 8), l = std::int8_t(x & 0xFF);
        out[i] = std::int16_t(((h * w) >> 8) + ((l * w) >> 16));
    }
}

// run_values of 16-bit data by products: the same reads, the same values.
template <bool Backward>
[[gnu::always_inline]] inline void run_products(Voice& v, std::int16_t* out, std::uint32_t n) {
    const std::uint8_t* const base = v.data + v.position;
    const std::uint64_t D = v.D;
    std::uint64_t f = v.fraction;
    std::uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const std::uint64_t f1 = f + D, f2 = f + 2 * D, f3 = f1 + 2 * D;
        out[k] = std::int16_t(word_at<Backward>(base, f));
        out[k + 1] = std::int16_t(word_at<Backward>(base, f1));
        out[k + 2] = std::int16_t(word_at<Backward>(base, f2));
        out[k + 3] = std::int16_t(word_at<Backward>(base, f3));
        f += 4 * D;
    }
    for (; k < n; ++k, f += D) out[k] = std::int16_t(word_at<Backward>(base, f));
    scale_words(out, n, v.scale);
    move_by<Backward>(v, f);
}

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
    if (Wide && kHaveProducts && v.product) {
        Voice each = v;
        each.fraction = 0;
        each.D = 0x10000;
        run_products<Backward>(each, out, count);
        return count;
    }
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
struct MixValues {
    template <bool Wide, Loop kind>
    [[gnu::always_inline]] static void run(Voice& v, std::int16_t* accumulators, std::uint32_t count) {
        mix_values<Runs, Wide, kind>(v, accumulators, count);
    }
};

template <class Runs>
[[gnu::always_inline]] inline void mix_fast(Voice& v, std::int16_t* accumulators, std::uint32_t count) {
    for_voice_kind<MixValues<Runs>>(v, accumulators, count);
}

// Accumulators to output bytes, then cleared. With vectors: the high byte
// of 2 * t saturated to 16 bits, plus 128 (flipping the top bit); that is
// the high byte of clip_table[t] for every t, -32768 and -32767 alike
// giving 0x80. The rest the same way, one at a time, so that a run never
// reads clip_table.
[[gnu::always_inline]] inline void convert_fast(std::int16_t* accumulators, std::uint8_t* destination,
                                                std::uint32_t count) {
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
    for (; i < count; ++i) {
        int doubled = 2 * accumulators[i];
        if (doubled > 32767) doubled = 32767;
        if (doubled < -32768) doubled = -32768;
        destination[i] = std::uint8_t((doubled >> 8) + 128);
    }
    std::memset(accumulators, 0, count * sizeof accumulators[0]);
}

// The whole block at once: every playing channel's values of a chunk go to
// a buffer of their own, then one pass sums all of them into the
// accumulators a vector at a time, so that each accumulator is read and
// written once per chunk rather than once per channel.
// Rows a cache line longer than a chunk: at a stride of 1 KB the rows would
// share a quarter of the first-level cache's sets and evict each other
// while they are summed.
alignas(64) inline std::int16_t chunk_values[32][kBlockChunk + 32];
static_assert(kBlockChunk <= kRunLimit && kValueChunk <= kRunLimit);

template <class Runs>
struct FillValues {
    template <bool Wide, Loop kind>
    [[gnu::always_inline]] static std::uint32_t run(Voice& v, std::int16_t* out, std::uint32_t count) {
        return fill_values<Runs, Wide, kind>(v, out, count);
    }
};

template <class Runs>
[[gnu::always_inline]] inline std::uint32_t fill_any(Voice& v, std::int16_t* out, std::uint32_t count) {
    return for_voice_kind<FillValues<Runs>>(v, out, count);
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

}  // namespace brimvale::mixing
