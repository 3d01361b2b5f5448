// Shared building blocks of the picture generators: true-colour frames,
// supersampled rendering, tileable noise, and the reduction of a frame to
// 256 colours with a 6-bit palette.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "tools/data/pictures/maths.h"

namespace brimvale::data {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 200;
inline constexpr int kPixels = kWidth * kHeight;

// A picture as stored in the picture file: its palette (256 x red, green,
// blue, each 0-63) and 320 x 200 palette indices.
struct IndexedPicture {
    std::array<std::uint8_t, 768> palette{};
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kPixels);
};

// Linear-ish colour, components nominally 0..1.
using Rgb = Vec3;

struct RgbFrame {
    std::vector<Rgb> pixels = std::vector<Rgb>(kPixels, Rgb{0, 0, 0});
    Rgb& at(int x, int y) { return pixels[y * kWidth + x]; }
    const Rgb& at(int x, int y) const { return pixels[y * kWidth + x]; }
};

// Calls shade(x, y) at ss x ss stratified points inside every pixel (pixel
// centres at x + 0.5) and averages: anti-aliasing for every generator.
RgbFrame render(int ss, const std::function<Rgb(double, double)>& shade);

// Averages each 2x2 block of a 640x400 frame into one pixel, for
// generators that draw at double resolution.
RgbFrame downsample_2x(const std::vector<Rgb>& hi);

// Gradient noise on a lattice that repeats every period_x by period_y
// cells, so a field sampled over whole periods tiles seamlessly. Result
// about -0.7..0.7.
double gradient_noise(double x, double y, int period_x, int period_y, std::uint32_t seed);
// Sum of octaves, each at double frequency (and double period) and gain
// times the amplitude; normalised to about -1..1.
double fbm(double x, double y, int octaves, int period_x, int period_y, std::uint32_t seed, double gain = 0.5);

// The nearest and second-nearest of the sites of a cell lattice to a
// point (a Voronoi diagram): site(i, j, sx, sy, h) gives cell (i, j)'s
// site and hash; the cells within two of the point's cell are searched.
struct NearestSites {
    double d1 = 1e9, d2 = 1e9;  // distances to the nearest site and the next
    double x1 = 0, y1 = 0;      // the nearest site
    std::uint32_t h1 = 0;       // its hash
    int i1 = 0, j1 = 0;         // its cell
};
template <typename Site>
NearestSites nearest_sites(double x, double y, double cell, const Site& site) {
    NearestSites n;
    const int ci = static_cast<int>(std::floor(x / cell)), cj = static_cast<int>(std::floor(y / cell));
    for (int j = cj - 2; j <= cj + 2; ++j) {
        for (int i = ci - 2; i <= ci + 2; ++i) {
            double sx, sy;
            std::uint32_t h;
            site(i, j, sx, sy, h);
            const double d = std::sqrt(sqr(x - sx) + sqr(y - sy));
            if (d < n.d1) {
                n.d2 = n.d1;
                n = {d, n.d2, sx, sy, h, i, j};
            } else if (d < n.d2) {
                n.d2 = d;
            }
        }
    }
    return n;
}

// A colour ramp through evenly spaced or explicitly placed stops.
struct GradientStop {
    double at;
    Rgb colour;
};
Rgb gradient(const std::vector<GradientStop>& stops, double t);

// Colour from 0..255 components.
inline Rgb rgb8(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

// Chooses a 256-colour 6-bit palette for the frame (median cut refined by
// k-means) and maps every pixel to it with position-based pattern
// dithering, which keeps gradients smooth and keeps a tileable frame
// tileable.
IndexedPicture quantize(const RgbFrame& frame);

// 8 x 8 Bayer threshold in (0, 1); 320 and 200 are multiples of 8.
double bayer8(int x, int y);

}  // namespace brimvale::data
