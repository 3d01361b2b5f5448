#include "music/mixer.h"

#include <cstring>

#include "music/xm.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BRIMVALE_HAVE_AVX2_KERNEL 1
#endif

namespace brimvale {

ChannelState channels[32];
MixTables mix_tables;
std::int16_t* mix_buffer = nullptr;
std::uint32_t mixing_rate = 21000;
std::uint32_t block_length = 420;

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
    for (ChannelState& c : channels) {
        c = ChannelState{};
        c.fade_volume = 65535;
    }
}

namespace {

enum Loop { kNoLoop, kForward, kPingPong };

MixKernel active_kernel = best_mix_kernel();

inline void accumulate(std::int16_t& accumulator, int value) {
    accumulator = std::int16_t(std::uint16_t(std::uint16_t(accumulator) + std::uint16_t(value)));
}

// The value of one sample, through the channel's row of volume_table.
template <bool Wide>
inline int sample_value(const std::uint8_t* data, std::size_t index, const std::int16_t* row) {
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
};

// One output sample exactly as the design's loop does it: read, advance,
// apply the loop rule. Returns false when a sample without loop ended.
// Safe forms: the read index is held to the data and its spare bytes, and
// a backward step that would pass the start of the data stops at 0.
template <bool Wide, Loop kind>
inline bool plain_step(Voice& v, std::int16_t& accumulator, const std::int16_t* row) {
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
inline std::uint64_t free_steps(const Voice& v, std::uint64_t D) {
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

// A run of n steps without bound checks, one position after another.
template <bool Wide, bool Backward>
inline void run_portable(Voice& v, std::int16_t* accumulators, std::uint32_t n, std::uint64_t D,
                         const std::int16_t* row) {
    const std::uint8_t* base = v.data + v.position;
    std::uint64_t f = v.fraction;
    constexpr std::ptrdiff_t m = Wide ? 2 : 1;
    std::uint32_t j = 0;
    // Four positions at a time from the closed form, so that no step waits
    // for the one before it.
    for (; j + 4 <= n; j += 4) {
        const std::ptrdiff_t o0 = std::ptrdiff_t(f >> 16) * m;
        const std::ptrdiff_t o1 = std::ptrdiff_t((f + D) >> 16) * m;
        const std::ptrdiff_t o2 = std::ptrdiff_t((f + 2 * D) >> 16) * m;
        const std::ptrdiff_t o3 = std::ptrdiff_t((f + 3 * D) >> 16) * m;
        f += 4 * D;
        if constexpr (Backward) {
            accumulate(accumulators[j], sample_value<Wide>(base - o0, 0, row));
            accumulate(accumulators[j + 1], sample_value<Wide>(base - o1, 0, row));
            accumulate(accumulators[j + 2], sample_value<Wide>(base - o2, 0, row));
            accumulate(accumulators[j + 3], sample_value<Wide>(base - o3, 0, row));
        } else {
            accumulate(accumulators[j], sample_value<Wide>(base + o0, 0, row));
            accumulate(accumulators[j + 1], sample_value<Wide>(base + o1, 0, row));
            accumulate(accumulators[j + 2], sample_value<Wide>(base + o2, 0, row));
            accumulate(accumulators[j + 3], sample_value<Wide>(base + o3, 0, row));
        }
    }
    for (; j < n; ++j) {
        const std::ptrdiff_t o = std::ptrdiff_t(f >> 16) * m;
        f += D;
        accumulate(accumulators[j], sample_value<Wide>(Backward ? base - o : base + o, 0, row));
    }
    const std::uint32_t moved = std::uint32_t(f >> 16) * std::uint32_t(m);
    v.position = Backward ? v.position - moved : v.position + moved;
    v.fraction = std::uint32_t(f & 0xFFFF);
}

#ifdef BRIMVALE_HAVE_AVX2_KERNEL
// Eight positions per pass: their offsets from the pass's first value in
// 32-bit lanes, the sample bytes and the table entries gathered. Needs
// 7 * D + 65535 below 2^32, which every step below 8192 values meets.
template <bool Wide, bool Backward>
__attribute__((target("avx2"))) void run_avx2(Voice& v, std::int16_t* accumulators,
                                               std::uint32_t n, std::uint64_t D,
                                               const std::int16_t* row) {
    const std::uint8_t* base = v.data + v.position;
    std::uint64_t f = v.fraction;
    constexpr int m = Wide ? 2 : 1;
    const std::uint32_t d = std::uint32_t(D);
    const __m256i lane_steps = _mm256_setr_epi32(0, int(d), int(2 * d), int(3 * d), int(4 * d),
                                                 int(5 * d), int(6 * d), int(7 * d));
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i low_word = _mm256_set1_epi32(0xFFFF);
    const int* table = reinterpret_cast<const int*>(row);
    std::uint32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const std::ptrdiff_t whole = std::ptrdiff_t(f >> 16) * m;
        const __m256i fractions = _mm256_add_epi32(_mm256_set1_epi32(int(f & 0xFFFF)), lane_steps);
        __m256i offsets = _mm256_srli_epi32(fractions, 16);
        if constexpr (Wide) offsets = _mm256_slli_epi32(offsets, 1);
        if constexpr (Backward) offsets = _mm256_sub_epi32(_mm256_setzero_si256(), offsets);
        const std::uint8_t* first = Backward ? base - whole : base + whole;
        const __m256i words =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(first), offsets, 1);
        __m256i values;
        if constexpr (Wide) {
            const __m256i high = _mm256_and_si256(_mm256_srli_epi32(words, 8), low_byte);
            const __m256i low = _mm256_and_si256(words, low_byte);
            const __m256i high_values = _mm256_i32gather_epi32(table, high, 2);
            __m256i low_values = _mm256_i32gather_epi32(table, low, 2);
            low_values = _mm256_srai_epi32(_mm256_slli_epi32(low_values, 16), 24);
            values = _mm256_add_epi32(high_values, low_values);
        } else {
            values = _mm256_i32gather_epi32(table, _mm256_and_si256(words, low_byte), 2);
        }
        values = _mm256_and_si256(values, low_word);
        __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(values),
                                          _mm256_extracti128_si256(values, 1));
        __m128i* target = reinterpret_cast<__m128i*>(accumulators + j);
        _mm_storeu_si128(target, _mm_add_epi16(_mm_loadu_si128(target), packed));
        f += 8 * D;
    }
    const std::uint32_t moved = std::uint32_t(f >> 16) * std::uint32_t(m);
    v.position = Backward ? v.position - moved : v.position + moved;
    v.fraction = std::uint32_t(f & 0xFFFF);
    if (j < n) run_portable<Wide, Backward>(v, accumulators + j, n - j, D, row);
}
#endif

template <bool Wide, Loop kind>
void mix_voice(ChannelState& c, std::int16_t* accumulators, std::uint32_t count, MixKernel kernel) {
    const std::int16_t* row = mix_tables.volume[c.mix_volume];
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

    // Safe form: a block that starts at or beyond the end of the data (a
    // sample offset past the end) ends a sample without loop and restarts a
    // forward loop; a ping-pong loop reads its spare bytes and turns.
    bool playing = true;
    if (kind == kNoLoop && v.position >= v.length) playing = false;
    if (kind == kForward && v.position >= v.length) {
        v.position = v.loop_start;
        v.fraction = 0;
    }

    std::uint32_t i = 0;
    while (playing && i < count) {
        if (kernel != MixKernel::plain) {
            const std::uint64_t D = (std::uint64_t(v.step & 0x7FFF) << 16) | v.step_fraction;
            const std::uint64_t free = free_steps<Wide, kind>(v, D);
            const std::uint32_t run = free < count - i ? std::uint32_t(free) : count - i;
            if (run > 0) {
                const bool backward = kind == kPingPong && (v.step & kStepBackward);
#ifdef BRIMVALE_HAVE_AVX2_KERNEL
                if (kernel == MixKernel::avx2 && D < (1u << 29)) {
                    if (backward) run_avx2<Wide, true>(v, accumulators + i, run, D, row);
                    else run_avx2<Wide, false>(v, accumulators + i, run, D, row);
                } else
#endif
                {
                    if (backward) run_portable<Wide, true>(v, accumulators + i, run, D, row);
                    else run_portable<Wide, false>(v, accumulators + i, run, D, row);
                }
                i += run;
                if (i == count) break;
            }
        }
        playing = plain_step<Wide, kind>(v, accumulators[i], row);
        ++i;
    }
    if (!playing) c.instrument = 0;
    c.position = v.position;
    c.position_fraction = std::uint16_t(v.fraction);
    c.step = std::uint16_t(v.step);
}

}  // namespace

// The gathering kernel measured slower than the portable one on the
// processors at hand (gathers cost more than scalar loads there), so the
// portable one is the default; the wide one stays selectable and tested.
MixKernel best_mix_kernel() { return MixKernel::portable; }

void set_mix_kernel(MixKernel kernel) {
#ifndef BRIMVALE_HAVE_AVX2_KERNEL
    if (kernel == MixKernel::avx2) kernel = MixKernel::portable;
#endif
    active_kernel = kernel;
}

void mix_channel(ChannelState& c, std::int16_t* accumulators, std::uint32_t count,
                 MixKernel kernel) {
    if (c.instrument == 0) return;
    if (c.sample_data == nullptr) {
        c.instrument = 0;
        return;
    }
    const bool wide = c.sample_type & 0x10;
    const Loop kind = (c.sample_type & 0x02) ? kPingPong : (c.sample_type & 0x01) ? kForward : kNoLoop;
    if (wide) {
        if (kind == kNoLoop) mix_voice<true, kNoLoop>(c, accumulators, count, kernel);
        else if (kind == kForward) mix_voice<true, kForward>(c, accumulators, count, kernel);
        else mix_voice<true, kPingPong>(c, accumulators, count, kernel);
    } else {
        if (kind == kNoLoop) mix_voice<false, kNoLoop>(c, accumulators, count, kernel);
        else if (kind == kForward) mix_voice<false, kForward>(c, accumulators, count, kernel);
        else mix_voice<false, kPingPong>(c, accumulators, count, kernel);
    }
}

void mix_block(std::uint8_t* destination) {
    if (mix_buffer == nullptr) return;
    std::uint32_t count = block_length + 1;
    if (count > kMixBufferSamples) count = kMixBufferSamples;
    const int channel_count = xm_module.channel_count < 32 ? xm_module.channel_count : 32;
    for (int c = 0; c < channel_count; ++c) mix_channel(channels[c], mix_buffer, count, active_kernel);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t clipped = std::uint16_t(mix_tables.clip[std::uint16_t(mix_buffer[i])]);
        destination[i] = std::uint8_t((clipped >> 8) + 128);
        mix_buffer[i] = 0;
    }
}

}  // namespace brimvale
