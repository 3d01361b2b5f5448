// The AVX2 kernel: the common runs built for AVX2 machines, with held
// values spread by byte shuffles. Chosen at run time where the processor
// has AVX2 and BMI2; the avx512 kernel is the same with runs taken from
// registers by AVX-512BW word permutes, where the processor has that too.
#include "music/mix_runs.h"
#include "music/xm.h"

#ifdef BRIMVALE_HAVE_AVX2_KERNEL
#include <immintrin.h>

namespace brimvale::mixing {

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

// Values 32 r .. 32 r + 31 of a window from `at`, as words.
template <bool Wide>
[[gnu::always_inline]] __attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2"))) inline __m512i window_words(
    const std::uint8_t* at, std::uint32_t r) {
    if constexpr (Wide) return _mm512_loadu_si512(at + 64 * r);
    else return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * r)));
}

// Runs of a step below two values, 32 samples a pass: a pass's samples lie
// within the 64 values from its first one (31 steps below two span at most
// 62), so two registers of those values and one word permute pick all 32,
// and the products scale them. Sample k of a pass reads value
// ((f & 0xFFFF) + k * D) >> 16 of the window, whatever the pass. With a
// step below four, 16 samples a pass (15 steps span at most 60). With a
// step below eight, 16 samples from a window of 128 values (15 steps span
// at most 120): four registers, two permutes and a pick by the index's
// bit 6. A pass is taken only where its window lies within the data and
// its spare bytes. Returns how many samples it did, a multiple of the
// pass; the voice is moved on past them.
template <bool Wide, bool Backward, std::uint32_t Samples, std::uint32_t Span = 64>
__attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2"))) std::uint32_t run_windows_avx512(Voice& v,
                                                                                        std::int16_t* out,
                                                                                        std::uint32_t n) {
    constexpr std::uint64_t m = Wide ? 2 : 1;
    const std::uint32_t D = std::uint32_t(v.D);
    // Bytes that may be read from the voice's position on: forward up to
    // the end of the spare bytes, backward down to the data's start.
    const std::uint64_t room = Backward ? v.position : std::uint64_t(v.length) + kSampleGuardBytes - v.position;
    // k * D for the samples k of a pass, in the order that a pack of two
    // registers, four lanes of each per 128 bits, puts back in sequence.
    const __m512i steps_low = _mm512_mullo_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27), _mm512_set1_epi32(int(D)));
    const __m512i steps_high = _mm512_add_epi32(steps_low, _mm512_set1_epi32(int(4 * D)));
    const __mmask16 all = 0xFFFF;
    const __m512i factor = _mm512_set1_epi16(std::int16_t(v.scale));
    const __m512i high_byte = _mm512_set1_epi16(std::int16_t(0xFF00));
    const __m512i last = _mm512_set1_epi16(std::int16_t(Span - 1));
    const __m512i upper_half = _mm512_set1_epi16(64);
    std::uint64_t f = v.fraction;
    std::uint32_t k = 0;
    for (; k + Samples <= n; k += Samples) {
        const std::uint64_t first = f >> 16;  // values from the position to the pass's first
        if ((first + Span) * m > room) break;
        const __m512i fraction = _mm512_set1_epi32(int(f & 0xFFFF));
        // (The zero-masking forms: GCC 12 warns about the plain ones.)
        const __m512i low = _mm512_maskz_srli_epi32(all, _mm512_add_epi32(fraction, steps_low), 16);
        const __m512i high = _mm512_maskz_srli_epi32(all, _mm512_add_epi32(fraction, steps_high), 16);
        __m512i index = _mm512_packus_epi32(low, high);
        const std::uint8_t* at;
        if constexpr (Backward) {
            index = _mm512_sub_epi16(last, index);
            at = v.data + v.position - (first + Span - 1) * m;
        } else {
            at = v.data + v.position + first * m;
        }
        __m512i x = _mm512_permutex2var_epi16(window_words<Wide>(at, 0), index, window_words<Wide>(at, 1));
        if constexpr (Span == 128)
            x = _mm512_mask_blend_epi16(_mm512_test_epi16_mask(index, upper_half), x,
                                        _mm512_permutex2var_epi16(window_words<Wide>(at, 2), index,
                                                                  window_words<Wide>(at, 3)));
        __m512i value;
        if constexpr (Wide) {
            const __m512i h = _mm512_mulhi_epi16(_mm512_and_si512(x, high_byte), factor);
            const __m512i l = _mm512_mulhi_epi16(_mm512_srai_epi16(_mm512_slli_epi16(x, 8), 8), factor);
            value = _mm512_add_epi16(h, l);
        } else {
            value = _mm512_mulhi_epi16(_mm512_slli_epi16(x, 8), factor);
        }
        if constexpr (Samples == 32) _mm512_storeu_si512(out + k, value);
        else _mm512_mask_storeu_epi16(out + k, __mmask32(0xFFFF), value);
        f += std::uint64_t(Samples) * D;
    }
    move_by<Backward>(v, f);
    return k;
}

// The same code built for AVX2 machines; with Windows, also the AVX-512BW
// runs where the step allows.
template <bool Windows>
struct Avx2Runs {
    using Lanes = Lanes16;
    template <bool Wide, bool Backward>
    [[gnu::noinline]] __attribute__((target("avx2,bmi,bmi2"))) static void run(Voice& v, std::int16_t* out,
                                                                              std::uint32_t n) {
        if (Windows && v.product && v.D < 0x80000 && n >= 16) {
            const std::uint32_t done = v.D < 0x20000   ? run_windows_avx512<Wide, Backward, 32>(v, out, n)
                                       : v.D < 0x40000 ? run_windows_avx512<Wide, Backward, 16>(v, out, n)
                                                       : run_windows_avx512<Wide, Backward, 16, 128>(v, out, n);
            out += done;
            n -= done;
            if (n == 0) return;
        }
        if (holds(v, n)) run_held_avx2<Wide, Backward>(v, out, n);
        else if (Wide && kHaveProducts && v.product) run_products<Backward>(v, out, n);
        else run_values<Wide, Backward>(v, out, n);
    }
};

__attribute__((target("avx2,bmi,bmi2"))) void mix_avx2(Voice& v, std::int16_t* accumulators,
                                                       std::uint32_t count, bool windows) {
    if (windows) mix_fast<Avx2Runs<true>>(v, accumulators, count);
    else mix_fast<Avx2Runs<false>>(v, accumulators, count);
}
__attribute__((target("avx2,bmi,bmi2"))) void block_avx2(std::int16_t* accumulators,
                                                         std::uint8_t* destination, std::uint32_t count,
                                                         int channel_count, bool windows) {
    if (windows) mix_channels_fast<Avx2Runs<true>>(accumulators, count, channel_count);
    else mix_channels_fast<Avx2Runs<false>>(accumulators, count, channel_count);
    convert_fast(accumulators, destination, count);
}

}  // namespace brimvale::mixing
#endif
