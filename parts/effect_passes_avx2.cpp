// The zoom and rotation passes with AVX2 vector loops, chosen at run time
// where the processor has AVX2.
#include "parts/pass_kernels.h"

#if BRIMVALE_PASSES_AVX2
#include <immintrin.h>

#include <cstring>

#include "parts/effect_passes.h"
#include "platform/demo_state.h"

namespace brimvale::passes {

namespace {

// Zoom rows by byte shuffles: within 16 screen pixels the source column
// moves by at most 15 (a factor of at most 256 steps by 0 or 1), so each
// block is one 16-byte load and one shuffle. The shuffles depend only on
// the row's starting fraction, of which a pass has at most five (320 z is
// a multiple of 64).
struct ZoomRowShuffle {
    std::int32_t cf;
    std::int32_t base[kWidth / 16];
    alignas(16) std::uint8_t lanes[kWidth];
};

}  // namespace

__attribute__((target("avx2"))) void zoom_avx2(const std::uint8_t* image, const ZoomPlan& plan) {
    ZoomRowShuffle shuffles[6];
    int shuffle_count = 0;
    const std::int32_t z = plan.z;
    alignas(16) std::uint8_t last_row[kWidth + 16] = {};
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = demo.back_buffer + y * kWidth;
        if (repeats_row_above(plan, y)) {
            std::memcpy(row, row - kWidth, kWidth);
            continue;
        }
        const std::int32_t sr = plan.source_row[y], cf = plan.row_fraction_start[y];
        const std::uint8_t* source = image + sr * kWidth + plan.c0;
        ZoomRowShuffle* shuffle = nullptr;
        for (int i = 0; i < shuffle_count && !shuffle; ++i)
            if (shuffles[i].cf == cf) shuffle = &shuffles[i];
        if (!shuffle) {
            shuffle = &shuffles[shuffle_count < 6 ? shuffle_count++ : 5];
            shuffle->cf = cf;
            for (int k = 0; k < kWidth / 16; ++k) {
                const std::int32_t t = cf + 16 * k * z;
                shuffle->base[k] = whole_steps(t);
                for (int j = 0; j < 16; ++j)
                    shuffle->lanes[16 * k + j] = std::uint8_t(whole_steps(t + j * z) - shuffle->base[k]);
            }
        }
        // The blocks read up to 15 bytes past the row: the picture's last row
        // is read from a copy with room behind it.
        if (sr == kHeight - 1) {
            std::memcpy(last_row, source, std::size_t(kWidth - plan.c0));
            source = last_row;
        }
        for (int k = 0; k < kWidth / 16; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + shuffle->base[k]));
            const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle->lanes + 16 * k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * k), _mm_shuffle_epi8(bytes, lanes));
        }
    }
}

namespace {

// Eight reads of the angle variable, one for each pixel of a group.
inline bool unchanged_for_eight_pixels(const volatile std::int32_t& angle, std::int32_t a) {
    return angle == a && angle == a && angle == a && angle == a && angle == a && angle == a && angle == a &&
           angle == a;
}

// Sixteen rotated pixels from their source indices: even and odd ones
// inserted into two registers and merged into one store.
__attribute__((target("avx2"))) inline void fetch_sixteen(std::uint8_t* to, const std::uint16_t* at,
                                                         const std::uint8_t* image) {
    __m128i even = _mm_cvtsi32_si128(image[at[0]]), odd = _mm_cvtsi32_si128(image[at[1]]);
    even = _mm_insert_epi8(even, image[at[2]], 2);
    odd = _mm_insert_epi8(odd, image[at[3]], 2);
    even = _mm_insert_epi8(even, image[at[4]], 4);
    odd = _mm_insert_epi8(odd, image[at[5]], 4);
    even = _mm_insert_epi8(even, image[at[6]], 6);
    odd = _mm_insert_epi8(odd, image[at[7]], 6);
    even = _mm_insert_epi8(even, image[at[8]], 8);
    odd = _mm_insert_epi8(odd, image[at[9]], 8);
    even = _mm_insert_epi8(even, image[at[10]], 10);
    odd = _mm_insert_epi8(odd, image[at[11]], 10);
    even = _mm_insert_epi8(even, image[at[12]], 12);
    odd = _mm_insert_epi8(odd, image[at[13]], 12);
    even = _mm_insert_epi8(even, image[at[14]], 14);
    odd = _mm_insert_epi8(odd, image[at[15]], 14);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_or_si128(even, _mm_slli_epi16(odd, 8)));
}

// The column terms of a rotation row, eight pixels at a time: the 16.16
// source positions of the next eight pixels at angle a and their step.
struct SpinColumns {
    std::int32_t a;
    __m256i cx, cy, step_x, step_y;

    // Reads the angle and starts at column x0 of the row.
    __attribute__((target("avx2"))) void take(const volatile std::int32_t& angle, int x0, std::int32_t vs,
                                              std::int32_t vc) {
        a = angle;
        const int entry = angle_entry(a);
        const std::int32_t c = spin_cosine[entry], s = spin_sine[entry];
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        cx = _mm256_add_epi32(_mm256_set1_epi32((x0 - 160) * c - vs), _mm256_mullo_epi32(lane, _mm256_set1_epi32(c)));
        cy = _mm256_add_epi32(_mm256_set1_epi32((x0 - 160) * s + vc), _mm256_mullo_epi32(lane, _mm256_set1_epi32(s)));
        step_x = _mm256_set1_epi32(8 * c);
        step_y = _mm256_set1_epi32(8 * s);
    }

    // Source indices of the next eight pixels.
    __attribute__((target("avx2"))) __m256i next_eight() {
        // 16-bit halves of each lane: source column low, source row high.
        const __m256i low_bound = _mm256_set1_epi32(std::int32_t(std::uint32_t(-100) << 16 | std::uint16_t(-160)));
        const __m256i high_bound = _mm256_set1_epi32(99 << 16 | 159);
        const __m256i wrap = _mm256_set1_epi32(200 << 16 | 320);
        const __m256i row_weight = _mm256_set1_epi32(kWidth << 16 | 1);
        const __m256i centre = _mm256_set1_epi32(100 * kWidth + 160);
        // Whole parts: the shift's floor, column in the low half, row in the high.
        __m256i p = _mm256_blend_epi16(cy, _mm256_srli_epi32(cx, 16), 0x55);
        // Into -160..159 and -100..99: one step either way is enough for
        // table entries of at most 65536 (|u|, |v| at most 160 and 100).
        p = _mm256_add_epi16(p, _mm256_and_si256(_mm256_cmpgt_epi16(low_bound, p), wrap));
        p = _mm256_sub_epi16(p, _mm256_and_si256(_mm256_cmpgt_epi16(p, high_bound), wrap));
        cx = _mm256_add_epi32(cx, step_x);
        cy = _mm256_add_epi32(cy, step_y);
        return _mm256_add_epi32(_mm256_madd_epi16(p, row_weight), centre);
    }
};

}  // namespace

// Rotation with vector arithmetic: the source indices of a row are worked
// out 32 at a time, then its pixels fetched. The angle is still read at
// every pixel: each block first compares the variable, once per pixel,
// with the angle its column terms were taken at, and a block in which a
// tick turned it is worked out pixel by pixel.
__attribute__((target("avx2"))) void spin_avx2(const volatile std::int32_t& angle, const std::uint8_t* image) {
    std::uint8_t* out = demo.back_buffer;
    // Source indices of one row; all below 64000, so 16 bits each.
    alignas(32) std::uint16_t index[kWidth];
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = out + y * kWidth;
        const std::int32_t v = y - 100;
        const int row_entry = angle_entry(angle);
        const std::int32_t vs = v * spin_sine[row_entry];
        const std::int32_t vc = v * spin_cosine[row_entry];
        SpinColumns columns;
        columns.take(angle, 0, vs, vc);
        for (int x0 = 0; x0 < kWidth; x0 += 32) {
            const std::int32_t a = columns.a;
            if (!unchanged_for_eight_pixels(angle, a) || !unchanged_for_eight_pixels(angle, a) ||
                !unchanged_for_eight_pixels(angle, a) || !unchanged_for_eight_pixels(angle, a)) {
                // Pixel by pixel, each with the angle as it now reads.
                for (int x = x0; x < x0 + 32; ++x) {
                    const std::int32_t u = x - 160;
                    const int entry = angle_entry(angle);
                    std::int32_t sx = (u * spin_cosine[entry] - vs) >> 16;
                    std::int32_t sy = (u * spin_sine[entry] + vc) >> 16;
                    sx += sx < -160 ? 320 : sx > 159 ? -320 : 0;
                    sy += sy < -100 ? 200 : sy > 99 ? -200 : 0;
                    index[x] = std::uint16_t((sy + 100) * kWidth + (sx + 160));
                }
                columns.take(angle, x0 + 32, vs, vc);
            } else {
                // Packing works within 128-bit halves; the permute puts the
                // indices back in screen order.
                const __m256i g0 = columns.next_eight(), g1 = columns.next_eight();
                const __m256i g2 = columns.next_eight(), g3 = columns.next_eight();
                _mm256_store_si256(reinterpret_cast<__m256i*>(index + x0),
                                   _mm256_permute4x64_epi64(_mm256_packus_epi32(g0, g1), 0xD8));
                _mm256_store_si256(reinterpret_cast<__m256i*>(index + x0 + 16),
                                   _mm256_permute4x64_epi64(_mm256_packus_epi32(g2, g3), 0xD8));
            }
        }
        // The pixels are fetched once the whole row's indices are stored: a
        // load right behind the vector store of its index would wait for it.
        for (int x = 0; x < kWidth; x += 16) fetch_sixteen(row + x, index + x, image);
    }
}

}  // namespace brimvale::passes

#endif
