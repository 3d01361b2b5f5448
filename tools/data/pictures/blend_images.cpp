// The four blend images of the plasma part. Images 1-3 are averaged with
// a plasma of values 0-62, so a value v shows as (plasma + v) / 2: 0
// leaves the plasma dimmed to near black, about 110 shows blue, and the
// top of the range, 191, shows teal to bright green. They are bold scenes
// drawn across that whole range: black shapes, blue haze, green lights,
// with the plasma moving through all of it. As an image dissolves its
// values sink together, so the scene darkens into the plasma. Nothing goes
// above 191: with the plasma's peak the sum would pass 255 into the dark
// start of the upper blue ramp.
// Image 4 is laid over the plasma: 0 is transparent, 1 is black, 64-127
// run from blue to pure green, and 128-255 all show pure blue.
#include <algorithm>

#include "tools/data/pictures/castle.h"
#include "tools/data/pictures/font.h"
#include "tools/data/pictures/pictures.h"

namespace brimvale::data {

namespace {

constexpr int kLetterBottom = 191;  // shown as 95-126: bright green
constexpr double kContrast = 1.8;   // upright strokes this many times as heavy as level ones

// Chrome down a letter's height: teal at the top, darkening to a bright
// blue horizon (the value `horizon`) just under the middle, teal again
// towards the foot.
double chrome(double t, double horizon) {
    if (t < 0.48) return 191.0 - (191.0 - horizon) * t / 0.48;
    return horizon + (191.0 - horizon) * smoothstep(0.48, 1.0, t);
}

struct TextLine {
    const char* text;
    double y, unit, spacing, slant;
    double horizon = 141.0;  // the chrome's darkest value; higher for lettering over a dark scene
};

// The scene behind the lettering: a value 0-191 for each point.
using Backdrop = double (*)(double x, double y);

// The scenes' middle tones lifted towards the bright end, so that they
// hold their colour longer while they dissolve.
double lifted(double value) { return kLetterBottom * dpow(clamp01(value / kLetterBottom), 0.65); }

// Where a scene is brightest: its values fall away from there towards the
// frame's edges, so that as the image sinks into the plasma its edges go
// first and the scene draws in towards this point and the lettering.
struct Focus {
    double x, y;
    double edge = 0.5;  // the share of its value a scene keeps at the edges
};

double towards(const Focus& f, double x, double y) {
    const double r2 = sqr((x - f.x) / 220.0) + sqr((y - f.y) / 150.0);
    return f.edge + (1.0 - f.edge) * clamp01(1.0 - r2);
}

// Engraved lettering over a scene: square-cut strokes, the upright ones
// heavier than the level ones, each with a face shaded like chrome down its line, a narrow bevel lit from the upper
// left (bright green on the top and left, blue on the bottom and right),
// a fine black outline and a soft shadow thrown down and to the right, so
// that it stands clear of the scene and of the plasma's swirls.
std::vector<std::uint8_t> lettering(const std::vector<TextLine>& lines, double weight, Backdrop backdrop, Focus focus) {
    std::vector<StrokeText> texts;
    for (const TextLine& l : lines) {
        double w = StrokeText::width_units(l.text, l.spacing) * l.unit;
        texts.emplace_back(l.text, (320 - w) / 2 + l.slant * 3 * l.unit, l.y, l.unit, l.spacing, l.slant);
    }
    std::vector<std::uint8_t> out(kPixels);
    constexpr int ss = 3;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double value = 0.0;
            for (int j = 0; j < ss; ++j) {
                for (int i = 0; i < ss; ++i) {
                    const double px = x + (i + 0.5) / ss, py = y + (j + 0.5) / ss;
                    double letter = -1.0, shadow = 1.0;
                    bool outline = false;
                    for (std::size_t k = 0; k < texts.size() && letter < 0.0; ++k) {
                        const StrokeText& t = texts[k];
                        const double unit = lines[k].unit, half = unit * weight;
                        const double d = t.square_distance(px, py, kContrast) - half;  // below 0 inside the letter
                        if (d < 0.0) {
                            const double bevel = half * 0.5;
                            if (-d < bevel) {
                                // The bevel faces the way the distance grows.
                                const double gx = t.square_distance(px + 0.35, py, kContrast) -
                                                  t.square_distance(px - 0.35, py, kContrast);
                                const double gy = t.square_distance(px, py + 0.35, kContrast) -
                                                  t.square_distance(px, py - 0.35, kContrast);
                                const double g = std::sqrt(gx * gx + gy * gy);
                                const double lit = g > 1e-9 ? -(0.6 * gx + 0.8 * gy) / g : 0.0;
                                letter = std::min(191.0, 125.0 + 82.0 * lit);
                            } else {
                                const double shade = clamp01((py - t.top() + half) / (t.bottom() - t.top() + 2 * half));
                                letter = chrome(shade, lines[k].horizon);
                            }
                        } else if (d < 1.6) {
                            outline = true;
                        } else {
                            // The shadow, darkest near the letter and fading.
                            const double off = 0.45 * unit;
                            const double sd = t.square_distance(px - off, py - off, kContrast) - half;
                            if (sd < 2.5) shadow = std::min(shadow, 0.2 + 0.3 * clamp01(sd / 2.5));
                        }
                    }
                    if (letter >= 0.0)
                        value += letter;
                    else if (!outline)
                        value += lifted(backdrop(px, py)) * towards(focus, px, py) * shadow;
                }
            }
            value /= ss * ss;
            out[y * kWidth + x] = static_cast<std::uint8_t>(
                std::min(static_cast<double>(kLetterBottom), std::floor(value + bayer8(x, y))));
        }
    }
    return out;
}

// Rock: a value near 1 that varies softly, for shaded stone and slopes.
double rock(double x, double y, std::uint32_t seed) { return 1.0 + 0.35 * fbm(x / 11.0, y / 7.0, 4, 64, 64, seed); }

// A castle drawn dark with its outline lit from behind (a rim of the given
// value), its windows bright; -1 outside it.
double castle_value(double x, double y, double cx, double base, double s, double dark, double rim) {
    if (!castle(x, y, cx, base, s)) return -1.0;
    if (castle_window(x, y, cx, base, s)) return 191.0;
    const bool edge =
        !castle(x - 1.8, y, cx, base, s) || !castle(x + 1.8, y, cx, base, s) || !castle(x, y - 1.8, cx, base, s);
    if (edge) return rim;
    // Courses of stone: joints darker, each block's upper left a little lit.
    const double course = (base - y) / (3.0 * s), block = (x - cx) / (5.0 * s) + 0.5 * std::floor(course);
    const double fu = fract(block), fv = fract(course);
    if (fv < 0.16 || fu < 0.1) return dark * 0.5;
    return dark * (fv > 0.75 || fu < 0.3 ? 1.6 : 1.0) * rock(x, y, 75u);
}

// Hills along the foot of a frame: their height at x.
double ridge(double x, double base, double amplitude, double phase) {
    return base - amplitude * (0.6 * dsin(x * 0.017 + phase) + 0.3 * dsin(x * 0.043 + 2.1 * phase) +
                               0.1 * dsin(x * 0.11 + 0.7 * phase));
}

// Height of the ridge at x and how it falls to the right there.
double ridge_slope(double x, double base, double amplitude, double phase) {
    return (ridge(x + 1.0, base, amplitude, phase) - ridge(x - 1.0, base, amplitude, phase)) / 2.0;
}

// The logo's sky and far range, without the lake: the sky glows from deep
// blue at the top to green at the horizon, brightest behind the vale, a
// few soft clouds catching the light; the far range stands dark against
// it, lit along its crest and hazed towards its foot.
double vale_sky(double x, double y) {
    const double far = ridge(x, 114.0, 20.0, 0.9);
    const double glow = dexp(-(sqr((x - 160.0) / 70.0) + sqr((y - 118.0) / 34.0)));
    // Brimvale's castle on the crest, dark against the dawn, rimmed in its light.
    const double keep = castle_value(x, y, 160.0, ridge(160.0, 114.0, 20.0, 0.9) + 3.0, 1.3, 18.0, 170.0);
    if (keep >= 0.0) return keep;
    if (y >= far) {
        const double below = y - far;
        const double lit = 0.5 + 0.5 * clampd(-ridge_slope(x, 114.0, 20.0, 0.9) * (x < 160.0 ? -1.0 : 1.0), -1.0, 1.0);
        const double slope = (28.0 + 34.0 * lit) * rock(x, y, 71u);
        const double haze = 0.25 + 0.45 * clamp01(below / 40.0);
        return std::min(191.0, mix(slope, 120.0 + 40.0 * glow, haze) + 120.0 * dexp(-below / 1.6) * (0.4 + 0.6 * glow));
    }
    const double t = clamp01(y / 118.0);
    double sky = 70.0 + 125.0 * t * t + 70.0 * glow;
    const double cloud = fbm(x / 46.0, y / 9.0, 4, 64, 64, 5u);
    if (y > 30.0) sky += 30.0 * smoothstep(0.1, 0.5, cloud) * t;
    const std::uint32_t h = hash3(static_cast<int>(x / 9.0), static_cast<int>(y / 9.0), 29u);
    const double sx = std::floor(x / 9.0) * 9.0 + 1 + (h & 7u), sy = std::floor(y / 9.0) * 9.0 + 1 + ((h >> 3) & 7u);
    if (y < 60.0 && (h >> 8) % 3 == 0) sky += 120.0 * dexp(-(sqr(x - sx) + sqr(y - sy)) / 0.35) * (1.0 - t);
    return std::min(191.0, sky);
}

// The vale for the logo: the sky and far range above, near slopes falling
// dark into the vale from both sides with their rims lit by the glow, and
// a lake between them that mirrors the sky in slow ripples, a path of
// light on it below the glow.
double vale_near(double x) {
    const double u = absd(x - 160.0) / 160.0;
    return 190.0 - 78.0 * u - 8.0 * dsin(x * 0.09 + 0.4) * u - 3.0 * dsin(x * 0.31) * u;
}

// Where spruces stand: the ground they stand on, the span of x kept clear
// of them, and the x of the light that catches their sides.
struct Forest {
    double (*ground)(double x);
    double clear_from, clear_to;
    double light_x;
    double lit, dark;  // values of their lit sides and of the rest
};

// A spruce of the forest, in tiers, dark with its side towards the light
// lit: its value, or -1 outside every tree.
double spruce(const Forest& f, double x, double y) {
    const int cell = static_cast<int>(std::floor(x / 8.0));
    for (int k = cell - 1; k <= cell + 1; ++k) {
        const std::uint32_t h = hash3(k, 3, 131u);
        const double tx = k * 8.0 + 4.0 + ((h & 7u) - 3.5) * 0.6;
        if ((tx > f.clear_from && tx < f.clear_to) || (h >> 3) % 4 == 0) continue;  // with gaps
        const double base = f.ground(tx) + 3.0, height = 11.0 + ((h >> 5) & 7u);
        const double top = base - height;
        if (y < top || y >= base) continue;
        const double tier = fract((y - top) / 4.0 + 0.3);
        const double half = (y - top) * 0.3 * (0.65 + 0.35 * tier) + 0.4;
        const double off = x - tx;
        if (absd(off) >= half) continue;
        const bool towards = (off < 0.0) == (tx > f.light_x);
        return towards && absd(off) > half - 1.2 ? f.lit : f.dark;
    }
    return -1.0;
}

double vale_backdrop(double x, double y) {
    constexpr double kLake = 150.0;
    const double u = absd(x - 160.0) / 160.0;
    const double near = vale_near(x);
    // Spruces on the slopes, their sides towards the dawn in the middle lit.
    const double tree = spruce({vale_near, 90.0, 230.0, 160.0, 150.0, 8.0}, x, y);
    if (tree >= 0.0) return tree;
    if (y >= near) {
        const double below = y - near;
        const double slope = (6.0 + 22.0 * dexp(-below / 14.0)) * rock(x, y, 73u);
        return std::min(191.0, slope + 175.0 * dexp(-below / 1.4) * (0.5 + 0.5 * (1.0 - u)));
    }
    if (y >= kLake) {
        const double depth = (y - kLake) / 40.0;
        const double wave = dsin(y * 0.9 + 2.0 * dsin(x * 0.05 + y * 0.21));
        const double mirrored = vale_sky(x + 2.5 * wave, 2.0 * kLake - y - 1.0);
        const double path = dexp(-sqr((x - 160.0) / (18.0 + 30.0 * depth))) * smoothstep(0.2, 0.9, wave);
        return std::min(191.0, mirrored * (0.72 - 0.2 * depth) + 70.0 * path);
    }
    return vale_sky(x, y);
}

// A full moon over a mountain lake for the tagline, the darkest of the
// scenes: the moon a lit sphere with darker seas and a few craters, a
// halo round it in the black night sky, the range shaded where its slopes
// face the moon and lit along its crest, and the lake mirroring it all
// dimly, the moon's light breaking on the water: dark under the lettering,
// so that the lettering reads against it.
constexpr double kMoonX = 212.0, kMoonY = 58.0, kMoonR = 46.0, kShore = 134.0;

double moon_range(double x) { return ridge(x, 126.0, 22.0, 2.2); }

double moon_sky(double x, double y) {
    // A forest on the range away from the moon, its moonward sides lit.
    const double tree = spruce({moon_range, 150.0, 400.0, kMoonX, 170.0, 4.0}, x, y);
    if (tree >= 0.0) return tree;
    const double range = moon_range(x);
    if (y >= range) {
        const double below = y - range;
        const double facing = clamp01(0.45 + 1.6 * ridge_slope(x, 126.0, 22.0, 2.2));
        const double slope = (3.0 + 26.0 * facing * dexp(-below / 18.0)) * rock(x, y, 79u);
        return std::min(191.0, slope + 110.0 * dexp(-below / 1.3) * (0.3 + 0.7 * facing));
    }
    const double dx = x - kMoonX, dy = (y - kMoonY) * 1.2;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r < kMoonR) {
        const double nx = dx / kMoonR, ny = dy / kMoonR, nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
        const double light = std::max(0.0, -0.45 * nx - 0.3 * ny + 0.84 * nz);
        double albedo = 1.0 - 0.3 * smoothstep(0.0, 0.35, fbm(x / 16.0, y / 16.0, 4, 64, 64, 83u));
        static const double craters[4][3] = {
            {196.0, 44.0, 7.0}, {226.0, 72.0, 5.0}, {204.0, 78.0, 4.0}, {232.0, 46.0, 3.5}};
        for (const auto& c : craters) {
            const double d = std::sqrt(sqr(x - c[0]) + sqr((y - c[1]) * 1.2)) / c[2];
            if (d < 1.25) albedo *= d < 1.0 ? 0.8 + 0.1 * d : 1.15;
        }
        const double edge = smoothstep(kMoonR, kMoonR - 1.2, r);
        return std::min(191.0, (40.0 + 190.0 * dpow(light, 0.6) * albedo) * edge + 40.0 * (1.0 - edge));
    }
    double sky = 3.0 + 72.0 * dexp(-(r - kMoonR) / 24.0) + 8.0 * clamp01(y / 126.0);
    const std::uint32_t h = hash3(static_cast<int>(x / 8.0), static_cast<int>(y / 8.0), 53u);
    const double sx = std::floor(x / 8.0) * 8.0 + 1 + (h & 3u), sy = std::floor(y / 8.0) * 8.0 + 1 + ((h >> 2) & 3u);
    if ((h >> 8) % 4 == 0) sky += (100.0 + ((h >> 12) & 63u)) * dexp(-(sqr(x - sx) + sqr(y - sy)) / 0.3);
    return std::min(191.0, sky);
}

double moon_backdrop(double x, double y) {
    if (y < kShore) return moon_sky(x, y);
    const double depth = (y - kShore) / (kHeight - kShore);
    const double wave = dsin(y * 1.1 + 1.6 * dsin(x * 0.06 + y * 0.3));
    const double mirrored = moon_sky(x + 3.0 * wave * (0.3 + depth), 2.0 * kShore - y - 1.0);
    const double spread = 14.0 + 50.0 * depth;
    const double glitter = dexp(-sqr((x - kMoonX) / spread)) * smoothstep(0.3, 0.95, wave);
    return std::min(191.0, mirrored * (0.26 - 0.1 * depth) + 170.0 * glitter);
}

// The crew's crest, the brightest of the scenes: a shield with a bevelled
// rim lit from the upper left, on it the vale in small (a peak with a
// snow cap lit from the left, a star over it, a lake at its foot); behind
// it rays of light fanning out over the whole frame.
constexpr double kCrestX = 160.0, kCrestTop = 40.0, kCrestMid = 100.0, kCrestFoot = 156.0, kCrestHalf = 50.0;

// How far inside the shield a point lies, in pixels (roughly; below 0
// outside): straight sides down to the middle, then curving to a point.
double shield_depth(double x, double y) {
    const double dx = absd(x - kCrestX);
    if (y < kCrestTop) return y - kCrestTop;
    double half = kCrestHalf;
    if (y > kCrestMid) half *= std::sqrt(std::max(0.0, 1.0 - sqr((y - kCrestMid) / (kCrestFoot - kCrestMid))));
    const double side = half - dx;
    return std::min(side * (y > kCrestMid ? 0.7 : 1.0), y - kCrestTop);
}

double crest_backdrop(double x, double y) {
    const double depth = shield_depth(x, y);
    if (depth < 0.0) {
        if (depth > -2.5) return 0.0;  // the shield's outline
        const double dx = x - kCrestX, dy = (y - 98.0) * 1.2;
        const double angle = datan2(dy, dx);
        const double ray = fract(angle / kTwoPi * 16.0);
        const double r = std::sqrt(dx * dx + dy * dy);
        const double fall = clamp01(1.0 - r / 260.0);
        const double lit = smoothstep(0.2, 0.26, ray) * (1.0 - smoothstep(0.74, 0.8, ray));
        // The rays brightest by the shield, from green out to blue.
        return lit > 0.5 ? 110.0 + 81.0 * fall : 40.0 + 30.0 * fall;
    }
    if (depth < 6.0) {
        // The rim, lit where it faces the upper left.
        const double nx = x - kCrestX, ny = (y - 92.0) * 1.1, n = std::sqrt(nx * nx + ny * ny) + 1e-9;
        const double lit = -(0.6 * nx + 0.8 * ny) / n;
        return depth < 1.0 ? 40.0 : 128.0 + 60.0 * lit;
    }
    if (depth < 7.5) return 0.0;
    // The field: a sky brightening to the horizon, the peak, the lake.
    constexpr double kWater = 124.0, kPeakX = 160.0, kPeakY = 56.0;
    const double slope = (y - kPeakY) * 0.95;
    const double dx = x - kPeakX;
    if (y < kWater && absd(dx) < slope) {
        if (absd(absd(dx) - slope) < 1.2) return 10.0;                                 // the peak's outline
        if (y < kPeakY + 20.0 + 4.0 * dsin(x * 0.6)) return dx < 0.0 ? 191.0 : 150.0;  // snow
        return dx < 0.0 ? 120.0 : 46.0;  // the lit face and the shaded one
    }
    if (y >= kWater) {
        if (y < kWater + 1.5) return 10.0;
        const double ripple = fract((y - kWater) * 0.28 + 0.15 * dsin(x * 0.3));
        return ripple < 0.3 ? 176.0 : 90.0 + 20.0 * (y - kWater) / 30.0;
    }
    // The star over the peak, with four points.
    const double sx = absd(x - kPeakX), sy = absd(y - 46.0 - 0.0) * 1.2;
    const double star = std::max(0.0, 1.0 - (sx * sy) * 0.18 - (sx + sy) * 0.09);
    if (y < kPeakY && star > 0.0) return 191.0;
    return 110.0 + 70.0 * clamp01((y - kCrestTop) / (kWater - kCrestTop));
}

// The sunrise, laid over the plasma as the drums come in: a great sun
// over the vale, green at its crown through teal to blue at its foot, cut
// by open slits that widen towards the horizon, ringed in pure blue and
// black; broad rays fan out from it across a starry sky, open between them
// so that the plasma moves there; black hills with a green rim, and below
// them a lake where the sun's light breaks into bands.
std::vector<std::uint8_t> sunrise() {
    constexpr double cx = 160.0, cy = 124.0, radius = 70.0, kShore = 176.0;
    constexpr int kRays = 14;
    const double kCastleFoot = ridge(cx + 6.0, 170.0, 7.0, 1.7) + 3.0;
    std::vector<std::uint8_t> out(kPixels, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double dx = px - cx, dy = (py - cy) * 1.2;  // a pixel is 1.2 times as tall as wide
            const double r = std::sqrt(dx * dx + dy * dy);
            const double hill = ridge(px, 170.0, 7.0, 1.7);
            std::uint8_t v = 0;
            if (py >= kShore) {
                // The lake: the sun's light broken into bands on the water,
                // open between them so that the plasma moves there too.
                const double depth = (py - kShore) / (kHeight - kShore);
                const double band = fract(py * 0.45 + 0.25 * dsin(px * 0.13 + py * 0.7));
                const double half = radius * (0.75 - 0.35 * depth);
                if (absd(dx) < half && band < 0.3 + 0.2 * depth)
                    v = static_cast<std::uint8_t>(124.0 - 56.0 * depth - 30.0 * absd(dx) / half);
            } else if (castle(px, py, cx + 6.0, kCastleFoot, 1.1)) {
                v = castle_window(px, py, cx + 6.0, kCastleFoot, 1.1) ? 120 : 1;  // the castle against the sun
            } else if (py >= hill + 2.0) {
                v = 1;  // the hills
            } else if (py >= hill) {
                v = 120;  // their rim, lit by the sun
            } else if (r < radius - 4.0) {
                // The sun: slits below its middle, each wider than the last.
                const double below = (dy + 6.0) / (radius - 6.0);  // 0 at the first slit, 1 at the foot
                const double band = fract(below * 7.0);
                const bool slit = below > 0.0 && band < 0.15 + 0.45 * below;
                const double limb = sqr(r / radius);
                v = slit ? 0
                         : static_cast<std::uint8_t>(std::max(
                               64.0,
                               127.0 - 50.0 * clamp01((dy + radius) / (2.0 * radius)) - 22.0 * limb + bayer8(x, y)));
            } else if (r < radius - 1.5) {
                v = 200;  // its rim: pure blue
            } else if (r < radius) {
                v = 1;
            } else if (dy < 0.0) {
                // Rays across the sky, each tapering to a point at the sun.
                const double angle = datan2(dx, -dy);  // 0 straight up
                const double phase = fract(angle / kTwoPi * kRays + 0.5);
                const double half = 0.25 * clamp01((r - radius) / 40.0);  // the ray's half width, in turns of a ray
                if (absd(phase - 0.5) < half) {
                    const double fade = clamp01((r - radius) / 160.0);
                    v = absd(phase - 0.5) > half - 0.04 ? std::uint8_t(1)
                                                        : static_cast<std::uint8_t>(110.0 - 44.0 * fade);
                } else {
                    // Stars between the rays.
                    const std::uint32_t h = hash3(x / 10, y / 10, 97u);
                    if ((h >> 8) % 3 == 0 && x % 10 == static_cast<int>(h & 7u) + 1 &&
                        y % 10 == static_cast<int>((h >> 3) & 7u) + 1)
                        v = 100;
                }
            }
            out[y * kWidth + x] = v;
        }
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> make_blend_image(int k) {
    switch (k) {
    case 1: return lettering({{"BRIMVALE", 16, 5.8, 2.4, 0.15}}, 0.6, vale_backdrop, {160.0, 100.0});
    case 2:
        // The darkest scene: its lettering's chrome kept bright all the way
        // down, so that it stands out against the lake.
        return lettering({{"MADE IN", 112, 4.4, 2.6, 0.12, 166.0}, {"REAL TIME", 148, 5.0, 2.6, 0.12, 166.0}}, 0.6,
                         moon_backdrop, {212.0, 58.0});
    case 3:
        return lettering({{"THE BRIMVALE", 8, 3.8, 2.6, 0.0}, {"CREW", 160, 5.0, 2.8, 0.0}}, 0.6, crest_backdrop,
                         {160.0, 100.0, 0.8});
    case 4: return sunrise();
    default: return std::vector<std::uint8_t>(kPixels, 0);
    }
}

const char* blend_image_name(int k) {
    static const char* names[] = {"", "logo", "tagline", "credits", "sunrise"};
    return k >= 1 && k <= 4 ? names[k] : "";
}

std::array<std::uint8_t, 768> plasma_palette() {
    std::array<std::uint8_t, 768> p{};
    for (int i = 0; i < 256; ++i) {
        int r = 0, g = 0, b = 0;
        if (i >= 1 && i <= 63) {
            b = i - 1;
        } else if (i >= 64 && i <= 127) {
            g = i - 64;
            b = 127 - i;
        } else if (i >= 128 && i <= 191) {
            b = i - 128;
        } else if (i >= 192) {
            g = i - 192;
            b = 255 - i;
        }
        p[i * 3] = static_cast<std::uint8_t>(r);
        p[i * 3 + 1] = static_cast<std::uint8_t>(g);
        p[i * 3 + 2] = static_cast<std::uint8_t>(b);
    }
    return p;
}

}  // namespace brimvale::data
