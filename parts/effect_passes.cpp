#include "parts/effect_passes.h"

#include <cmath>
#include <cstring>

#include "parts/pass_kernels.h"
#include "platform/cpu_features.h"
#include "platform/demo_state.h"


namespace brimvale {

std::int32_t spin_sine[360];
std::int32_t spin_cosine[360];
float wave_angle = 0.0f;

namespace {

using passes::kHeight;
using passes::kWidth;
using passes::ZoomPlan;
using passes::angle_entry;
using passes::repeats_row_above;
using passes::whole_steps;

// The picture a pass draws from; null for a number outside 1-16 or a bank
// not loaded, and the pass then draws nothing.
const std::uint8_t* picture_image(int picture) {
    if (picture < 1 || picture > kPictureCount) return nullptr;
    return demo.picture_images[picture];
}

// wave_angle as each row of a pass sees it, and its sine: every pass runs
// the same 200 angles, so the sines are taken once.
struct WaveRows {
    double sine[kHeight];
    float end_angle;
};
const WaveRows wave_rows = [] {
    WaveRows rows{};
    float angle = 0.0f;
    for (int y = 0; y < kHeight; ++y) {
        rows.sine[y] = std::sin(double(angle));
        angle = float(double(angle) + 0.1);  // the sum stored back in single precision
    }
    rows.end_angle = angle;
    return rows;
}();


}  // namespace

void build_rotation_tables() {
    const double c = 0.005555555555555555;
    int k = 0;
    for (float x = 0.0f; x < 360.0f; x += 1.0f, ++k) {
        const double angle = double(x) * 3.1415 * c;
        spin_sine[k] = std::int32_t(65536.0 * std::sin(angle));  // truncation toward zero
        spin_cosine[k] = std::int32_t(65536.0 * std::cos(angle));
    }
}

void wave_pass(WaveDirection direction, std::int32_t amplitude) {
    std::uint8_t* screen = demo.display_memory;
    wave_angle = 0.0f;
    for (int y = 0; y < kHeight; ++y) {
        const double shift = std::fabs(wave_rows.sine[y] * double(amplitude));
        // A shift of a whole row or more moves nothing.
        const int s = shift >= kWidth - 1 ? kWidth - 1 : int(shift);
        const int n = kWidth - 1 - s;
        std::uint8_t* row = screen + y * kWidth;
        if (s > 0 && n > 0) {
            // Leftward in ascending order, rightward in descending order: both
            // are a move of overlapping bytes.
            if (direction == WaveDirection::leftward)
                std::memmove(row, row + s, std::size_t(n));
            else
                std::memmove(row + s + 1, row + 1, std::size_t(n));
        }
    }
    wave_angle = wave_rows.end_angle;
}

namespace {

void plan_zoom(std::int32_t factor, ZoomPlan& plan) {
    const std::int32_t z = factor < 0 ? 0 : factor > 256 ? 256 : factor;
    plan.z = z;
    const std::int32_t r0 = 100 - (100 * z) / 256;
    plan.c0 = 160 - (160 * z) / 256;
    // The column fraction runs on from row to row; the row fraction gives
    // row y the source row r0 + whole_steps(y * z).
    std::int32_t cf = 0;
    for (int y = 0; y < kHeight; ++y) {
        plan.source_row[y] = r0 + whole_steps(y * z);
        plan.row_fraction_start[y] = cf;
        const std::int32_t t = cf + kWidth * z;
        cf = t - 256 * whole_steps(t);
    }
}

}  // namespace

namespace passes {

void zoom_portable(const std::uint8_t* image, const ZoomPlan& plan) {
    const std::int32_t z = plan.z;
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = demo.back_buffer + y * kWidth;
        if (repeats_row_above(plan, y)) {
            std::memcpy(row, row - kWidth, kWidth);
            continue;
        }
        const std::uint8_t* source = image + plan.source_row[y] * kWidth + plan.c0;
        std::int32_t t = plan.row_fraction_start[y];
        for (int x = 0; x < kWidth; ++x, t += z) row[x] = source[whole_steps(t)];
    }
}

// Per pixel, with the angle variable read at each row and each pixel.
void spin_portable(const volatile std::int32_t& angle, const std::uint8_t* image) {
    std::uint8_t* out = demo.back_buffer;
    for (int y = 0; y < kHeight; ++y) {
        const std::int32_t v = y - 100;
        const int row_entry = angle_entry(angle);
        const std::int32_t vs = v * spin_sine[row_entry];
        const std::int32_t vc = v * spin_cosine[row_entry];
        std::uint8_t* row = out + y * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            const std::int32_t u = x - 160;
            const int entry = angle_entry(angle);
            std::int32_t sx = (u * spin_cosine[entry] - vs) >> 16;
            std::int32_t sy = (u * spin_sine[entry] + vc) >> 16;
            while (sx < -160) sx += 320;
            while (sx > 159) sx -= 320;
            while (sy < -100) sy += 200;
            while (sy > 99) sy -= 200;
            row[x] = image[(sy + 100) * kWidth + (sx + 160)];
        }
    }
}

}  // namespace passes

namespace {

PassKernel pass_kernel = cpu_has_avx2() ? PassKernel::avx2 : PassKernel::portable;

}  // namespace

PassKernel best_pass_kernel() { return cpu_has_avx2() ? PassKernel::avx2 : PassKernel::portable; }

void set_pass_kernel(PassKernel kernel) {
    pass_kernel = kernel == PassKernel::avx2 && !cpu_has_avx2() ? PassKernel::portable : kernel;
}

void zoom_pass(std::int32_t factor, int picture) {
    const std::uint8_t* image = picture_image(picture);
    if (!image) return;
    ZoomPlan plan;
    plan_zoom(factor, plan);
#if BRIMVALE_PASSES_AVX2
    if (pass_kernel == PassKernel::avx2)
        passes::zoom_avx2(image, plan);
    else
#endif
        passes::zoom_portable(image, plan);
    std::memcpy(demo.display_memory, demo.back_buffer, kFrameBytes);
}

void spin_pass(const volatile std::int32_t& angle, int picture) {
    const std::uint8_t* image = picture_image(picture);
    if (!image) return;
#if BRIMVALE_PASSES_AVX2
    if (pass_kernel == PassKernel::avx2)
        passes::spin_avx2(angle, image);
    else
#endif
        passes::spin_portable(angle, image);
    std::memcpy(demo.display_memory, demo.back_buffer, kFrameBytes);
}

}  // namespace brimvale
