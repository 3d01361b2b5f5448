/*
 * Checks the scaler in its two modes. The smoothing mode is compared, pixel by pixel and within a
 * small tolerance, with the picture the screenshot code makes from the same random frame. The
 * plain mode is compared exactly with a hand-written result. Both work on 32-bit pixels with
 * pitches given in bytes.
 */
#include "host/scaler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "host/capture/screenshot.h"
#include "host/window.h"

namespace {

int channel_gap(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift <= 24; shift += 8)
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return worst;
}

// The window's one-pass scaling looks as the screenshot's picture "as
// shown", which makes the upscaled picture first and then filters it.
TEST(Scaler, SharpPassMatchesTheTwoStepPicture) {
    auto frame = std::make_unique<machine::Frame>();
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (auto& p : frame->pixels) p = std::uint8_t(random());
    for (auto& d : frame->dac) d = std::uint8_t(random() & 63);
    std::vector<std::uint32_t> source(64000);
    host::convert_frame(*frame, source.data(), 320 * 4);
    for (auto [w, h] : {std::pair{960, 720}, {1000, 700}, {400, 300}}) {
        // Rounded up, so the enlarged blocks cover at least the target: 960x720 gives 3 and 4,
        // 1000x700 gives 4 and 4, 400x300 gives 2 and 2.
        const int bx = (w + 319) / 320, by = (h + 199) / 200;
        host::Scaler scaler;
        scaler.configure(320, 200, w, h, bx, by, true);
        // A pitch wider than the picture: the padding stays as it was.
        const int pitch_px = w + 3;
        std::vector<std::uint32_t> out(std::size_t(pitch_px) * std::size_t(h), 0x12345678u);
        scaler.scale(source.data(), 320 * 4, out.data(), pitch_px * 4);
        const host::RgbImage reference = host::sharp_scale(*frame, w, h);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                worst = std::max(worst, channel_gap(out[std::size_t(y) * pitch_px + x],
                                                    reference.pixels[std::size_t(y) * w + x]));
        EXPECT_LE(worst, 2) << w << "x" << h;
        // Index w is the first pixel past the end of row 0.
        EXPECT_EQ(out[std::size_t(w)], 0x12345678u) << "padding";
    }
}

TEST(Scaler, NearestRepeatsWholePixels) {
    const std::vector<std::uint32_t> source = {1, 2, 3, 4};  // 2x2
    host::Scaler scaler;
    scaler.configure(2, 2, 4, 4, 1, 1, false);
    std::vector<std::uint32_t> out(16);
    scaler.scale(source.data(), 2 * 4, out.data(), 4 * 4);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

}  // namespace
