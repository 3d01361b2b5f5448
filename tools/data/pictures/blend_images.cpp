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

#include "tools/data/pictures/font.h"
#include "tools/data/pictures/pictures.h"

namespace brimvale::data {

namespace {

constexpr int kLetterBottom = 191;  // shown as 95-126: bright green

// Chrome down a letter's height: bright at the top, darkening to a teal
// horizon just under the middle, bright again towards the foot.
double chrome(double t) {
    if (t < 0.48) return 191.0 - 70.0 * t / 0.48;
    return 96.0 + 95.0 * smoothstep(0.48, 1.0, t);
}

struct TextLine {
    const char* text;
    double y, unit, spacing, slant;
};

// The scene behind the lettering: a value 0-191 for each point.
using Backdrop = double (*)(double x, double y);

// The scenes' middle tones lifted towards the bright end, so that they
// hold their colour longer while they dissolve.
double lifted(double value) { return kLetterBottom * dpow(clamp01(value / kLetterBottom), 0.75); }

// Where a scene is brightest: its values fall away from there towards the
// frame's edges, so that as the image sinks into the plasma its edges go
// first and the scene draws in towards this point and the lettering.
struct Focus {
    double x, y;
};

double towards(const Focus& f, double x, double y) {
    const double r2 = sqr((x - f.x) / 220.0) + sqr((y - f.y) / 150.0);
    return 0.3 + 0.7 * clamp01(1.0 - r2);
}

// Lettering shaded from teal at the top of each line to green at its foot,
// over a scene, with a dark shadow round each letter so that it stands
// clear of the scene and of the plasma's bright swirls.
std::vector<std::uint8_t> lettering(const std::vector<TextLine>& lines, double weight, Backdrop backdrop,
                                    Focus focus) {
    std::vector<StrokeText> texts;
    for (const TextLine& l : lines) {
        double w = StrokeText::width_units(l.text, l.spacing) * l.unit;
        texts.emplace_back(l.text, (320 - w) / 2 + l.slant * 3 * l.unit, l.y, l.unit, l.spacing, l.slant);
    }
    std::vector<std::uint8_t> out(kPixels);
    constexpr int ss = 4;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double value = 0.0;
            for (int j = 0; j < ss; ++j) {
                for (int i = 0; i < ss; ++i) {
                    double px = x + (i + 0.5) / ss, py = y + (j + 0.5) / ss;
                    double scene = lifted(backdrop(px, py)) * towards(focus, px, py), letters = 0.0;
                    for (std::size_t k = 0; k < texts.size(); ++k) {
                        const StrokeText& t = texts[k];
                        double half = lines[k].unit * weight;
                        double d = t.distance(px, py) - half;
                        double cover = clamp01(0.5 - d);
                        double shade = clamp01((py - t.top() + half) / (t.bottom() - t.top() + 2 * half));
                        double core = chrome(shade);
                        letters = std::max(letters, core * cover);
                        scene *= smoothstep(0.0, 1.0 + lines[k].unit * 1.2, std::max(d, 0.0));  // the shadow
                    }
                    double best = std::max(scene, letters);
                    value += best;
                }
            }
            value /= ss * ss;
            out[y * kWidth + x] =
                static_cast<std::uint8_t>(std::min(static_cast<double>(kLetterBottom), std::floor(value + bayer8(x, y))));
        }
    }
    return out;
}

// Hills along the foot of a frame: their height at x.
double ridge(double x, double base, double amplitude, double phase) {
    return base - amplitude * (0.6 * dsin(x * 0.017 + phase) + 0.3 * dsin(x * 0.043 + 2.1 * phase) +
                               0.1 * dsin(x * 0.11 + 0.7 * phase));
}

// Which side of the line from a to b the point lies on, in pixels: positive
// to the left going from a to b.
double side(double px, double py, double ax, double ay, double bx, double by) {
    const double ex = bx - ax, ey = by - ay;
    return ((px - ax) * ey - (py - ay) * ex) / std::sqrt(ex * ex + ey * ey);
}

// Inside the triangle a, b, c (corners in either order).
bool in_triangle(double px, double py, double ax, double ay, double bx, double by, double cx, double cy) {
    const double d1 = side(px, py, ax, ay, bx, by), d2 = side(px, py, bx, by, cx, cy), d3 = side(px, py, cx, cy, ax, ay);
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

// Height of the ridge at x and how it falls to the right there.
double ridge_slope(double x, double base, double amplitude, double phase) {
    return (ridge(x + 1.0, base, amplitude, phase) - ridge(x - 1.0, base, amplitude, phase)) / 2.0;
}

// Rock: a value near 1 that varies softly, for shaded stone and slopes.
double rock(double x, double y, std::uint32_t seed) { return 1.0 + 0.35 * fbm(x / 11.0, y / 7.0, 4, 64, 64, seed); }
// Dressed stone: the same, finer and fainter, in courses.
double stone(double x, double y, std::uint32_t seed) {
    return (1.0 + 0.1 * fbm(x / 5.0, y / 3.0, 3, 64, 64, seed)) * (0.93 + 0.07 * smoothstep(0.1, 0.3, fract(y / 7.0)));
}

// The logo's sky and far range, without the lake: the sky glows from deep
// blue at the top to green at the horizon, brightest behind the vale, a
// few soft clouds catching the light; the far range stands dark against
// it, lit along its crest and hazed towards its foot.
double vale_sky(double x, double y) {
    const double far = ridge(x, 114.0, 20.0, 0.9);
    const double glow = dexp(-(sqr((x - 160.0) / 70.0) + sqr((y - 118.0) / 34.0)));
    if (y >= far) {
        const double below = y - far;
        const double lit = 0.5 + 0.5 * clampd(-ridge_slope(x, 114.0, 20.0, 0.9) * (x < 160.0 ? -1.0 : 1.0), -1.0, 1.0);
        const double slope = (28.0 + 34.0 * lit) * rock(x, y, 71u);
        const double haze = 0.25 + 0.45 * clamp01(below / 40.0);
        return std::min(191.0, mix(slope, 120.0 + 40.0 * glow, haze) + 120.0 * dexp(-below / 1.6) * (0.4 + 0.6 * glow));
    }
    const double t = clamp01(y / 118.0);
    double sky = 44.0 + 96.0 * t * t + 60.0 * glow;
    const double cloud = fbm(x / 46.0, y / 9.0, 4, 64, 64, 5u);
    if (y > 30.0) sky += 30.0 * smoothstep(0.1, 0.5, cloud) * t;
    const std::uint32_t h = hash3(static_cast<int>(x / 9.0), static_cast<int>(y / 9.0), 29u);
    const double sx = std::floor(x / 9.0) * 9.0 + 1 + (h & 7u), sy = std::floor(y / 9.0) * 9.0 + 1 + ((h >> 3) & 7u);
    if (y < 60.0 && (h >> 8) % 3 == 0)
        sky += 120.0 * dexp(-(sqr(x - sx) + sqr(y - sy)) / 0.35) * (1.0 - t);
    return std::min(191.0, sky);
}

// The vale for the logo: the sky and far range above, near slopes falling
// dark into the vale from both sides with their rims lit by the glow, and
// a lake between them that mirrors the sky in slow ripples, a path of
// light on it below the glow.
double vale_backdrop(double x, double y) {
    constexpr double kLake = 150.0;
    const double u = absd(x - 160.0) / 160.0;
    const double near = 190.0 - 78.0 * u - 8.0 * dsin(x * 0.09 + 0.4) * u - 3.0 * dsin(x * 0.31) * u;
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
// face the moon and lit along its crest, and the lake mirroring it all,
// the moon's light breaking on the water.
constexpr double kMoonX = 212.0, kMoonY = 58.0, kMoonR = 46.0, kShore = 134.0;

double moon_sky(double x, double y) {
    const double range = ridge(x, 126.0, 22.0, 2.2);
    if (y >= range) {
        const double below = y - range;
        const double facing = clamp01(0.45 + 1.6 * ridge_slope(x, 126.0, 22.0, 2.2));
        const double slope = (6.0 + 46.0 * facing * dexp(-below / 18.0)) * rock(x, y, 79u);
        return std::min(191.0, slope + 110.0 * dexp(-below / 1.3) * (0.3 + 0.7 * facing));
    }
    const double dx = x - kMoonX, dy = (y - kMoonY) * 1.2;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r < kMoonR) {
        const double nx = dx / kMoonR, ny = dy / kMoonR, nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
        const double light = std::max(0.0, -0.45 * nx - 0.3 * ny + 0.84 * nz);
        double albedo = 1.0 - 0.3 * smoothstep(0.0, 0.35, fbm(x / 16.0, y / 16.0, 4, 64, 64, 83u));
        static const double craters[4][3] = {{196.0, 44.0, 7.0}, {226.0, 72.0, 5.0}, {204.0, 78.0, 4.0}, {232.0, 46.0, 3.5}};
        for (const auto& c : craters) {
            const double d = std::sqrt(sqr(x - c[0]) + sqr((y - c[1]) * 1.2)) / c[2];
            if (d < 1.25) albedo *= d < 1.0 ? 0.8 + 0.1 * d : 1.15;
        }
        const double edge = smoothstep(kMoonR, kMoonR - 1.2, r);
        return std::min(191.0, (24.0 + 170.0 * dpow(light, 0.8) * albedo) * edge + 40.0 * (1.0 - edge));
    }
    double sky = 3.0 + 56.0 * dexp(-(r - kMoonR) / 24.0) + 8.0 * clamp01(y / 126.0);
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
    return std::min(191.0, mirrored * (0.6 - 0.25 * depth) + 150.0 * glitter);
}

// A stone pyramid on a floor of light for the credits, the brightest of
// the scenes under a sky that glows green to the zenith, a chrome ball
// beside it: the pyramid's faces shaded from the glow on the horizon,
// their edges catching it, its shadow on the floor; the ball mirrors the
// sky and the grid running to the horizon.
constexpr double kHorizon = 132.0;

// The glowing sky and the floor's grid, seen along a ray from the eye;
// dy < 0 looks up.
double pyramid_world(double dx, double dy) {
    if (dy < 0.0) return 50.0 + 141.0 * dexp(dy * 3.5);
    const double depth = 0.3 / (dy + 1e-3);
    const double gx = absd(fract(dx * depth * 2.0 + 0.5) - 0.5), gz = absd(fract(depth * 1.5) - 0.5);
    const double line = std::max(1.0 - smoothstep(0.0, 0.08, gx), 1.0 - smoothstep(0.0, 0.1, gz));
    return std::min(191.0, 24.0 + 140.0 * dexp(-dy * 5.0) + line * 180.0 * dexp(-depth / 10.0));
}

double pyramid_backdrop(double x, double y) {
    constexpr double ax = 140.0, ay = 34.0;  // apex
    constexpr double lx = 42.0, ly = 146.0, fx = 158.0, fy = 166.0, rx = 242.0, ry = 142.0;
    constexpr double bx = 268.0, by = 138.0, br = 26.0;  // the ball
    const double ddx = x - bx, ddy = (y - by) * 1.2;
    if (ddx * ddx + ddy * ddy < br * br) {
        const double nx = ddx / br, ny = ddy / br, nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
        // The view looks along -z; the reflected ray's direction.
        const double rxn = 2.0 * nz * nx, ryn = 2.0 * nz * ny, rzn = 2.0 * nz * nz - 1.0;
        double v = 0.85 * pyramid_world(rxn / (1.2 + rzn), ryn / (1.2 + rzn));
        if (rzn < -0.2 && ryn < 0.3 && absd(rxn + 0.4) < 0.5) v = 40.0 + 0.4 * v;  // the pyramid, mirrored dark
        const double highlight = dpow(std::max(0.0, -0.4 * nx - 0.5 * ny + 0.77 * nz), 40.0);
        return std::min(191.0, 30.0 + 1.1 * v + 190.0 * highlight);
    }
    const double shade = clamp01((y - ay) / (fy - ay));
    if (in_triangle(x, y, ax, ay, lx, ly, fx, fy)) {
        const double edge = std::min(absd(side(x, y, ax, ay, fx, fy)), absd(side(x, y, ax, ay, lx, ly)));
        const double base = std::max(0.0, (y - ly) / (fy - ly));
        return std::min(191.0, (40.0 + 56.0 * shade) * stone(x, y, 89u) * (1.0 - 0.35 * base) + 130.0 * dexp(-edge / 1.2));
    }
    if (in_triangle(x, y, ax, ay, fx, fy, rx, ry)) {
        const double edge = absd(side(x, y, ax, ay, fx, fy));
        return std::min(191.0, (191.0 - 50.0 * shade) * stone(x, y, 97u) + 60.0 * dexp(-edge / 1.2));
    }
    if (y < kHorizon) {
        double sky = pyramid_world(0.0, (y - kHorizon) / 160.0);
        const std::uint32_t h = hash3(x / 9, static_cast<int>(y) / 9, 101u);
        const double sx = std::floor(x / 9.0) * 9.0 + 1 + (h & 7u), sy = std::floor(y / 9.0) * 9.0 + 1 + ((h >> 3) & 7u);
        if (y < 90.0 && (h >> 8) % 3 == 0) sky += 120.0 * dexp(-(sqr(x - sx) + sqr(y - sy)) / 0.3);
        return std::min(191.0, sky);
    }
    double floor = pyramid_world((x - 160.0) / 160.0, (y - kHorizon) / 160.0);
    // The shadows of the pyramid and the ball, thrown towards the viewer.
    if (in_triangle(x, y, lx, ly, fx, fy, 20.0, 200.0) || in_triangle(x, y, fx, fy, 20.0, 200.0, 120.0, 200.0)) floor *= 0.45;
    const double sdx = (x - bx + 10.0) / 30.0, sdy = (y - by - 26.0) / 6.0;
    floor *= 1.0 - 0.6 * dexp(-(sdx * sdx + sdy * sdy));
    return floor;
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
                               64.0, 127.0 - 50.0 * clamp01((dy + radius) / (2.0 * radius)) - 22.0 * limb + bayer8(x, y)));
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
    case 1: return lettering({{"BRIMVALE", 26, 6.0, 1.4, 0.15}}, 0.9, vale_backdrop, {160.0, 90.0});
    case 2:
        return lettering({{"MADE IN", 116, 4.2, 1.4, 0.1}, {"REAL TIME", 152, 5.0, 1.4, 0.1}}, 1.0, moon_backdrop,
                         {212.0, 58.0});
    case 3:
        return lettering({{"THE BRIMVALE", 8, 4.0, 1.4, 0.0}, {"CREW", 162, 5.4, 1.6, 0.0}}, 1.0, pyramid_backdrop,
                         {140.0, 100.0});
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
