/*
 * Makes true-colour frames, by averaging samples, and reduces them to 256-colour pictures with
 * 6-bit palette channels. The noise and gradient functions supply values that a shading function
 * can use while a frame is rendered. quantize() then counts the frame's colours, splits them into
 * boxes, refines the box means, rounds and sorts them into a palette, and dithers each pixel
 * against it. The order matters: dithering relies on the palette being both final and sorted. The
 * gradient table is the one piece of shared state, and it is constant once built.
 */
#include "tools/data/pictures/image.h"

#include <algorithm>

namespace brimvale::data {

// Averages each 2 x 2 block of hi, which must hold 2 * kWidth by 2 * kHeight colours, row by row.
RgbFrame downsample_2x(const std::vector<Rgb>& hi) {
    constexpr int W = 2 * kWidth;
    RgbFrame frame;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Rgb s = hi[(2 * y) * W + 2 * x] + hi[(2 * y) * W + 2 * x + 1] + hi[(2 * y + 1) * W + 2 * x] +
                    hi[(2 * y + 1) * W + 2 * x + 1];
            frame.at(x, y) = s * 0.25;
        }
    }
    return frame;
}

// Calls shade at the centres of an ss x ss grid inside each pixel and averages the results.
// Coordinates are in output pixels: with ss 2, pixel 0 is sampled at 0.25 and 0.75. ss must be at
// least 1, as it is a divisor.
RgbFrame render(int ss, const std::function<Rgb(double, double)>& shade) {
    RgbFrame frame;
    const double step = 1.0 / ss;
    const double weight = 1.0 / (ss * ss);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Rgb sum{0, 0, 0};
            for (int j = 0; j < ss; ++j) {
                for (int i = 0; i < ss; ++i) {
                    sum = sum + shade(x + (i + 0.5) * step, y + (j + 0.5) * step);
                }
            }
            frame.at(x, y) = sum * weight;
        }
    }
    return frame;
}

namespace {

struct GradientTable {
    double gx[64], gy[64];
    GradientTable() {
        for (int i = 0; i < 64; ++i) {
            // The half step keeps the directions off the axes, where one component would be zero.
            double a = kTwoPi * (i + 0.5) / 64.0;
            gx[i] = dcos(a);
            gy[i] = dsin(a);
        }
    }
};
const GradientTable gradients;

int wrap(int v, int period) {
    // The remainder takes the sign of v, so negatives need a shift: -1 with period 8 gives 7. The
    // period must be positive.
    int r = v % period;
    return r < 0 ? r + period : r;
}

// Runs from 0 to 1 with zero slope and curvature at both ends, so noise cells join without visible
// creases.
double fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

}  // namespace

// Hashes each of the four surrounding lattice points to a direction, takes its dot product with
// the offset to (x, y), and blends the four results. Lattice indices are wrapped before hashing,
// so the noise repeats after period_x and period_y cells. At a lattice point itself the value is
// 0.
double gradient_noise(double x, double y, int period_x, int period_y, std::uint32_t seed) {
    double fx = std::floor(x), fy = std::floor(y);
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    double dx = x - fx, dy = y - fy;
    auto corner = [&](int cx, int cy, double ox, double oy) {
        std::uint32_t h = hash3(wrap(ix + cx, period_x), wrap(iy + cy, period_y), seed) & 63u;
        return gradients.gx[h] * ox + gradients.gy[h] * oy;
    };
    double n00 = corner(0, 0, dx, dy);
    double n10 = corner(1, 0, dx - 1.0, dy);
    double n01 = corner(0, 1, dx, dy - 1.0);
    double n11 = corner(1, 1, dx - 1.0, dy - 1.0);
    double u = fade(dx), v = fade(dy);
    return mix(mix(n00, n10, u), mix(n01, n11, u), v);
}

// Sums octaves of noise, each at twice the frequency and gain times the strength of the one
// before. Periods double along with the coordinates, so the sum tiles over the same area as the
// first octave. Dividing by the total amplitude keeps the range steady as octaves are added;
// octaves must be at least 1, or that total is zero.
double fbm(double x, double y, int octaves, int period_x, int period_y, std::uint32_t seed, double gain) {
    double sum = 0.0, amp = 1.0, norm = 0.0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * gradient_noise(x, y, period_x, period_y, seed + 977u * o);
        norm += amp;
        amp *= gain;
        x *= 2.0;
        y *= 2.0;
        period_x *= 2;
        period_y *= 2;
    }
    return sum / norm * 1.6;
}

// Stops must be non-empty and in rising order of position. Outside them the end colours hold.
// Between stops at 0.2 and 0.6, t = 0.3 gives f = 0.25. Two stops at one position make a hard
// edge, with the first one's colour at the exact position.
Rgb gradient(const std::vector<GradientStop>& stops, double t) {
    if (t <= stops.front().at) return stops.front().colour;
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i].at) {
            double span = stops[i].at - stops[i - 1].at;
            double f = span > 0.0 ? (t - stops[i - 1].at) / span : 1.0;
            return mix(stops[i - 1].colour, stops[i].colour, f);
        }
    }
    return stops.back().colour;
}

double bayer8(int x, int y) {
    static const int m[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    // The mask also wraps negative coordinates. Adding a half keeps the threshold strictly between
    // 0 and 1, which quantize() needs for its candidate index.
    return (m[y & 7][x & 7] + 0.5) / 64.0;
}

namespace {

// Distance weights in 6-bit colour space: the eye resolves green best.
constexpr double kWr = 3.0, kWg = 4.0, kWb = 2.0;

double distance2(const Rgb& a, const Rgb& b) {
    double dr = a.x - b.x, dg = a.y - b.y, db = a.z - b.z;
    return kWr * dr * dr + kWg * dg * dg + kWb * db * db;
}

struct Bin {
    Rgb colour;  // in 0..63 units
    double weight;
};

double axis(const Rgb& c, int a) { return a == 0 ? c.x : (a == 1 ? c.y : c.z); }

// Median cut over the colour bins: repeatedly split the box with the
// largest weighted extent at its weighted median along its longest axis.
std::vector<Rgb> median_cut(std::vector<Bin>& bins, int wanted) {
    // A half-open range of bins. Splitting sorts only within the range, so the other boxes stay
    // valid while bins is reordered.
    struct Box {
        std::size_t begin, end;
        int split_axis;
        double score;  // weighted extent along split_axis times sqrt(weight)
    };
    auto make_box = [&](std::size_t begin, std::size_t end) {
        Box box{begin, end, 0, 0.0};
        double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        double w = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], axis(bins[i].colour, a));
                hi[a] = std::max(hi[a], axis(bins[i].colour, a));
            }
            w += bins[i].weight;
        }
        const double aw[3] = {kWr, kWg, kWb};
        double best = 0.0;
        for (int a = 0; a < 3; ++a) {
            double e = (hi[a] - lo[a]) * aw[a];
            if (e > best) {
                best = e;
                box.split_axis = a;
            }
        }
        // A box with one bin scores 0 and so is never picked for splitting.
        box.score = end - begin < 2 ? 0.0 : best * std::sqrt(w);
        return box;
    };
    std::vector<Box> boxes{make_box(0, bins.size())};
    while (static_cast<int>(boxes.size()) < wanted) {
        int pick = -1;
        double pick_score = 0.0;
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            if (boxes[k].score > pick_score) {
                pick_score = boxes[k].score;
                pick = static_cast<int>(k);
            }
        }
        // No box can be split further, so there are fewer distinct colours than wanted; the
        // palette is filled up with copies below.
        if (pick < 0) break;
        Box b = boxes[pick];
        int ax = b.split_axis;
        std::stable_sort(bins.begin() + b.begin, bins.begin() + b.end,
                         [&](const Bin& l, const Bin& r) { return axis(l.colour, ax) < axis(r.colour, ax); });
        double total = 0.0;
        for (std::size_t i = b.begin; i < b.end; ++i) total += bins[i].weight;
        double acc = 0.0;
        std::size_t cut = b.begin + 1;
        // Stops one short of the end so that both halves keep at least one bin. Weights 1, 1, 8
        // never reach half of 10 before the last bin, so the cut falls just before it.
        for (std::size_t i = b.begin; i < b.end - 1; ++i) {
            acc += bins[i].weight;
            cut = i + 1;
            if (acc >= total / 2) break;
        }
        boxes[pick] = make_box(b.begin, cut);
        boxes.push_back(make_box(cut, b.end));
    }
    std::vector<Rgb> palette;
    for (const Box& b : boxes) {
        Rgb sum{0, 0, 0};
        double w = 0.0;
        for (std::size_t i = b.begin; i < b.end; ++i) {
            sum = sum + bins[i].colour * bins[i].weight;
            w += bins[i].weight;
        }
        palette.push_back(sum * (1.0 / w));
    }
    while (palette.size() < 256) palette.push_back(palette.back());
    return palette;
}

int nearest(const std::vector<Rgb>& palette, const Rgb& c) {
    int best = 0;
    double best_d = 1e300;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        double d = distance2(palette[i], c);
        // A strict comparison gives ties to the lowest index, so later copies of a colour are not
        // chosen.
        if (d < best_d) {
            best_d = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

}  // namespace

IndexedPicture quantize(const RgbFrame& frame) {
    // Histogram at the palette's own resolution.
    constexpr int kLevels = 64;
    std::vector<double> counts(kLevels * kLevels * kLevels, 0.0);
    std::vector<Rgb> target(kPixels);
    for (int i = 0; i < kPixels; ++i) {
        const Rgb& p = frame.pixels[i];
        Rgb c{clamp01(p.x) * 63.0, clamp01(p.y) * 63.0, clamp01(p.z) * 63.0};
        target[i] = c;
        int r = static_cast<int>(c.x / 63.0 * (kLevels - 1) + 0.5);
        int g = static_cast<int>(c.y / 63.0 * (kLevels - 1) + 0.5);
        int b = static_cast<int>(c.z / 63.0 * (kLevels - 1) + 0.5);
        // Packs three 6-bit levels into one index: 1, 2, 3 gives (1 * 64 + 2) * 64 + 3 = 4227,
        // which the loop below unpacks by division and remainder.
        counts[(r * kLevels + g) * kLevels + b] += 1.0;
    }
    std::vector<Bin> bins;
    for (int k = 0; k < kLevels * kLevels * kLevels; ++k) {
        if (counts[k] == 0.0) continue;
        int r = k / (kLevels * kLevels), g = (k / kLevels) % kLevels, b = k % kLevels;
        double s = 63.0 / (kLevels - 1);
        bins.push_back({{r * s, g * s, b * s}, counts[k]});
    }
    std::vector<Rgb> palette = median_cut(bins, 256);

    // Lloyd refinement over the bins.
    for (int iter = 0; iter < 6; ++iter) {
        std::vector<Rgb> sums(palette.size(), Rgb{0, 0, 0});
        std::vector<double> weights(palette.size(), 0.0);
        for (const Bin& bin : bins) {
            int n = nearest(palette, bin.colour);
            sums[n] = sums[n] + bin.colour * bin.weight;
            weights[n] += bin.weight;
        }
        for (std::size_t i = 0; i < palette.size(); ++i) {
            // An entry that drew no bins keeps its colour, which also avoids dividing by zero.
            if (weights[i] > 0.0) palette[i] = sums[i] * (1.0 / weights[i]);
        }
    }
    // Rounding comes before dithering, so that the error there is measured against the colours
    // really stored.
    for (Rgb& c : palette) {
        c = {std::floor(clampd(c.x, 0, 63) + 0.5), std::floor(clampd(c.y, 0, 63) + 0.5),
             std::floor(clampd(c.z, 0, 63) + 0.5)};
    }
    // Sort by brightness so that the palette reads as ramps.
    std::stable_sort(palette.begin(), palette.end(),
                     [](const Rgb& a, const Rgb& b) { return a.x * 3 + a.y * 6 + a.z < b.x * 3 + b.y * 6 + b.z; });

    IndexedPicture out;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        out.palette[i * 3 + 0] = static_cast<std::uint8_t>(palette[i].x);
        out.palette[i * 3 + 1] = static_cast<std::uint8_t>(palette[i].y);
        out.palette[i * 3 + 2] = static_cast<std::uint8_t>(palette[i].z);
    }

    // Pattern dithering: a list of candidates whose mean approaches the
    // wanted colour, picked by the pixel's threshold. Depends only on the
    // pixel's colour and position.
    constexpr int kCandidates = 8;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Rgb& t = target[y * kWidth + x];
            int cand[kCandidates];
            Rgb error{0, 0, 0};
            // Each choice adds its miss to error, which steers the next one the other way. For a
            // grey of 11 with entries 10 and 14, the picks are 10, 10, 14, 10, 10, 10, 14, 10,
            // whose mean is 11. Sorted, the two 14s come last, so a quarter of the thresholds
            // select them.
            for (int k = 0; k < kCandidates; ++k) {
                Rgb attempt = t + error * 0.8;
                int n = nearest(palette, attempt);
                cand[k] = n;
                error = error + (t - palette[n]);
            }
            std::sort(cand, cand + kCandidates);  // palette is sorted by brightness
            // The threshold stays below 1, so the index is 0 to 7: the highest, 63.5 / 64 * 8,
            // truncates to 7.
            int pick = static_cast<int>(bayer8(x, y) * kCandidates);
            out.pixels[y * kWidth + x] = static_cast<std::uint8_t>(cand[pick]);
        }
    }
    return out;
}

}  // namespace brimvale::data
