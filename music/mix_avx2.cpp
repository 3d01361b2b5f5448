// The AVX2 kernel: the common runs built for AVX2 machines, with held
// values spread by byte shuffles. Chosen at run time where the processor
// has AVX2 and BMI2.
#include "music/mix_runs.h"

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

// The same code built for AVX2 machines.
struct Avx2Runs {
    using Lanes = Lanes16;
    template <bool Wide, bool Backward>
    [[gnu::noinline]] __attribute__((target("avx2,bmi,bmi2"))) static void run(Voice& v, std::int16_t* out,
                                                                              std::uint32_t n) {
        if (holds(v, n)) run_held_avx2<Wide, Backward>(v, out, n);
        else if (Wide && kHaveProducts && v.product) run_products<Backward>(v, out, n);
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

}  // namespace brimvale::mixing
#endif
