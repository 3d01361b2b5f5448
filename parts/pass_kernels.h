// What the plain and the AVX2 forms of the zoom and rotation passes share:
// the zoom's plan of rows, the accumulator and angle helpers, and the
// kernels themselves. Only the effect passes include it.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRIMVALE_PASSES_AVX2 1
#else
#define BRIMVALE_PASSES_AVX2 0
#endif

namespace brimvale::passes {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 200;

// Whole steps that a 1/256 accumulator starting in 0-256 has taken once t
// (its start plus the steps added so far) is reached, when each step adds
// at most 256 and a step is taken whenever the fraction exceeds 256.
inline std::int32_t whole_steps(std::int32_t t) {
    const std::int32_t n = (t - 1) >> 8;
    return n > 0 ? n : 0;
}

// Table entry for an angle; 360 is 0, and any other value outside 0-359
// is brought into it the same way.
inline int angle_entry(std::int32_t angle) {
    if (angle >= 0 && angle < 360) return angle;
    const int entry = angle % 360;
    return entry < 0 ? entry + 360 : entry;
}

// Picture row start and column fraction of every zoom row, and the source
// row of each: one plan per pass, shared by both kernels.
struct ZoomPlan {
    std::int32_t z, c0;
    std::int32_t source_row[kHeight];
    std::int32_t row_fraction_start[kHeight];  // column fraction at the row's start
};

// A row equal to the one above it (same source row, same fraction) is
// copied rather than drawn.
inline bool repeats_row_above(const ZoomPlan& plan, int y) {
    return y > 0 && plan.source_row[y] == plan.source_row[y - 1] &&
           plan.row_fraction_start[y] == plan.row_fraction_start[y - 1];
}

// Into back_buffer, from a picture of 64000 bytes; both forms draw the
// same bytes.
void zoom_portable(const std::uint8_t* image, const ZoomPlan& plan);
void spin_portable(const volatile std::int32_t& angle, const std::uint8_t* image);
#if BRIMVALE_PASSES_AVX2
void zoom_avx2(const std::uint8_t* image, const ZoomPlan& plan);
void spin_avx2(const volatile std::int32_t& angle, const std::uint8_t* image);
#endif

}  // namespace brimvale::passes
