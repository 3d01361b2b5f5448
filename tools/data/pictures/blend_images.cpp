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

constexpr int kLetterTop = 180;     // shown as 90-121: green over teal
constexpr int kLetterBottom = 191;  // shown as 95-126: bright green

struct TextLine {
    const char* text;
    double y, unit, spacing, slant;
};

// The scene behind the lettering: a value 0-191 for each point.
using Backdrop = double (*)(double x, double y);

// Lettering shaded from teal at the top of each line to green at its foot,
// over a scene, with a dark shadow round each letter so that it stands
// clear of the scene and of the plasma's bright swirls.
std::vector<std::uint8_t> lettering(const std::vector<TextLine>& lines, double weight, Backdrop backdrop) {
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
                    double scene = backdrop(px, py), letters = 0.0;
                    for (std::size_t k = 0; k < texts.size(); ++k) {
                        const StrokeText& t = texts[k];
                        double half = lines[k].unit * weight;
                        double d = t.distance(px, py) - half;
                        double cover = clamp01(0.5 - d);
                        double shade = clamp01((py - t.top() + half) / (t.bottom() - t.top() + 2 * half));
                        double core = kLetterTop + (kLetterBottom - kLetterTop) * shade;
                        letters = std::max(letters, core * cover);
                        scene *= smoothstep(0.0, 1.0 + lines[k].unit * 1.2, std::max(d, 0.0));  // the shadow
                    }
                    double best = std::max(scene, letters);
                    value += best;
                }
            }
            value /= ss * ss;
            out[y * kWidth + x] =
                static_cast<std::uint8_t>(std::min(static_cast<double>(kLetterBottom), std::floor(value + 0.5)));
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

// The vale for the logo, drawn at full strength: a sky glowing from blue at
// the top to green at the horizon, a far range in dark blue, near slopes
// falling black into the vale from both sides with lit rims, and a lake
// between them with bright ripples.
double vale_backdrop(double x, double y) {
    const double far = ridge(x, 116.0, 20.0, 0.9);
    const double u = absd(x - 160.0) / 160.0;
    const double near = 190.0 - 78.0 * u - 8.0 * dsin(x * 0.09 + 0.4) * u - 3.0 * dsin(x * 0.31) * u;
    if (y >= near + 1.8) return 4.0;
    if (y >= near) return 191.0;  // the near rims
    if (y >= 150.0) {
        // The lake in the vale: ripples catching the glow.
        const double ripple = fract(y * 0.42 + 0.35 * dsin(x * 0.07 + y * 0.3));
        return ripple < 0.35 ? 176.0 : 44.0;
    }
    if (y >= far + 1.2) return 52.0 + 20.0 * clamp01((y - far) / 30.0);
    if (y >= far) return 150.0;
    const double t = clamp01((y - 4.0) / 120.0);
    double sky = 112.0 + 79.0 * t * t;
    const std::uint32_t h = hash3(static_cast<int>(x / 9.0), static_cast<int>(y / 9.0), 29u);
    const double sx = std::floor(x / 9.0) * 9.0 + 1 + (h & 7u), sy = std::floor(y / 9.0) * 9.0 + 1 + ((h >> 3) & 7u);
    if (y < 70.0 && (h >> 8) % 3 == 0 && absd(x - sx) < 0.7 && absd(y - sy) < 0.7) sky = 191.0;
    return sky;
}

// A full moon over a mountain lake for the tagline: the moon bright green
// with darker seas, the range black against the night, and its light
// broken into bands on the water below it.
double moon_backdrop(double x, double y) {
    constexpr double mx = 212.0, my = 60.0, mr = 50.0;
    const double shore = 132.0;
    const double range = ridge(x, 126.0, 22.0, 2.2);
    if (y >= shore) {
        const double spread = 16.0 + 0.6 * (y - shore);
        const double bands = fract(y * 0.3 + 0.25 * dsin(x * 0.12 + y * 0.5));
        const double glow = clamp01(1.0 - absd(x - mx) / spread);
        if (glow > 0.0 && bands < 0.2 + 0.5 * glow) return 120.0 + 71.0 * glow;
        return 10.0 + 14.0 * clamp01((y - shore) / 68.0);
    }
    if (y >= range + 1.5) return 2.0;
    if (y >= range) return 128.0;  // moonlight on the ridge
    const double dx = x - mx, dy = (y - my) * 1.2;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r < mr) {
        // Seas on the moon: soft darker patches.
        const double sea = dsin(x * 0.11 + 1.0) * dsin(y * 0.13 + 0.4) + 0.5 * dsin(x * 0.23 + y * 0.19);
        return sea > 0.55 ? 156.0 : 191.0;
    }
    if (r < mr + 2.0) return 0.0;
    double sky = 8.0 + 60.0 * dexp(-(r - mr) / 36.0) + 30.0 * clamp01(y / 126.0);
    const std::uint32_t h = hash3(static_cast<int>(x / 8.0), static_cast<int>(y / 8.0), 53u);
    const double sx = std::floor(x / 8.0) * 8.0 + 1 + (h & 3u), sy = std::floor(y / 8.0) * 8.0 + 1 + ((h >> 2) & 3u);
    if ((h >> 8) % 4 == 0 && absd(x - sx) < 0.6 && absd(y - sy) < 0.6) sky = 150.0 + ((h >> 12) & 31u);
    return sky;
}

// A flat-shaded pyramid on a floor of light for the credits: a dark face
// and a bright face under a glowing horizon, the grid running to it.
double pyramid_backdrop(double x, double y) {
    constexpr double ax = 160.0, ay = 34.0;  // apex
    constexpr double lx = 62.0, ly = 146.0, fx = 178.0, fy = 166.0, rx = 262.0, ry = 142.0;
    if (in_triangle(x, y, ax, ay, lx, ly, fx, fy)) {
        const double edge = std::min(absd(side(x, y, ax, ay, fx, fy)), absd(side(x, y, ax, ay, lx, ly)));
        return edge < 1.2 ? 191.0 : 112.0 + 40.0 * clamp01((y - ay) / (fy - ay));
    }
    if (in_triangle(x, y, ax, ay, fx, fy, rx, ry)) {
        const double edge = absd(side(x, y, ax, ay, fx, fy));
        return edge < 1.2 ? 191.0 : 186.0 - 26.0 * clamp01((y - ay) / (fy - ay));
    }
    const double horizon = 132.0;
    if (y < horizon) return 6.0 + 160.0 * dexp(-(horizon - y) / 14.0);
    const double depth = 40.0 / (y - horizon + 0.5);
    const double wx = (x - 160.0) * depth / 40.0;
    const double gx = absd(fract(wx / 2.0 + 0.5) - 0.5), gz = absd(fract(depth * 1.5) - 0.5);
    const double width = 0.05 + 0.02 / depth;
    const double line =
        std::max(1.0 - smoothstep(0.0, width, gx * 2.0 / (1.0 + depth * 0.4)), 1.0 - smoothstep(0.0, width * 2.0, gz));
    return std::min(191.0, 4.0 + 120.0 * dexp(-(y - horizon) / 8.0) + line * 191.0 * dexp(-depth / 12.0));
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
                v = slit ? 0 : static_cast<std::uint8_t>(127.0 - 60.0 * clamp01((dy + radius) / (2.0 * radius)));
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
    case 1: return lettering({{"BRIMVALE", 26, 6.0, 1.4, 0.15}}, 0.9, vale_backdrop);
    case 2: return lettering({{"MADE IN REAL TIME", 176, 2.2, 1.5, 0.0}}, 0.9, moon_backdrop);
    case 3:
        return lettering({{"CODE + MUSIC + PIXELS", 8, 2.0, 1.5, 0.0}, {"THE BRIMVALE CREW", 176, 2.4, 1.5, 0.0}}, 0.9,
                         pyramid_backdrop);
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
