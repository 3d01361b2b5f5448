// The four blend images of the plasma part. Images 1-3 are averaged with
// a plasma of values 0-62, so a value v shows as (plasma + v) / 2: 0
// leaves the plasma dimmed, 64-127 lifts it into bright blue, and
// 128-191 into the green-to-blue ramp (64-127) whatever the plasma does.
// They are whole scenes drawn in those bands: a dark value for what is
// near and dark, a middle one for haze and glow, the top band for what
// shines; the plasma moves through all of it. As an image dissolves its
// values sink together, so the scene darkens into the plasma;
// higher, a bright plasma would carry the sum past 255 into the dark end
// of the upper blue ramp, so lettering stays at or below 191 (191 + 64,
// the plasma's theoretical peak, is still 255).
// Image 4 is laid over the plasma: 0 is transparent, 1 is black, 64-127
// run from blue to pure green, and 128-255 all show pure blue.
#include <algorithm>

#include "tools/data/pictures/font.h"
#include "tools/data/pictures/pictures.h"

namespace brimvale::data {

namespace {

constexpr int kLetterTop = 180;     // shown as 90-121: green over teal
constexpr int kLetterBottom = 191;  // shown as 95-126: bright green

// The scene behind the lettering, lifted into the upper bands: the plasma
// under it is dark in the part's first seconds, so a scene drawn low would
// show near black. Its darkest point shows mid blue, its lights teal, and
// the letters stand out of it by their dark shadows.
constexpr double kSceneFloor = 96.0, kSceneTop = 176.0;

double lifted(double v) { return kSceneFloor + v * (kSceneTop - kSceneFloor) / 191.0; }

struct TextLine {
    const char* text;
    double y, unit, spacing, slant;
};

// The scene behind the lettering: a value 0-191 for each point.
using Backdrop = double (*)(double x, double y);

// Lettering shaded from teal at the top of each line to green at its foot,
// over a backdrop held in the dark half of the blue ramp, with a dark
// shadow round each letter so that it stands clear of the scene and of the
// plasma's bright swirls.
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
                    double scene = lifted(backdrop(px, py)), letters = 0.0;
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

// Dawn over the vale for the logo: a glow rising from behind the hills
// with faint rays, the hills dark along the foot.
double dawn_backdrop(double x, double y) {
    const double horizon = ridge(x, 176.0, 9.0, 0.4);
    if (y >= horizon) return 6.0 + 4.0 * clamp01((y - horizon) / 20.0);
    const double dx = (x - 160.0) / 150.0, dy = (184.0 - y) / 184.0;
    const double r = std::sqrt(dx * dx + dy * dy);
    const double angle = datan2(dx, dy);
    const double rays = 0.5 + 0.5 * dcos(angle * 18.0);
    return std::min(191.0, 14.0 + 150.0 * dexp(-r * 2.6) + 24.0 * rays * rays * dexp(-r * 1.6));
}

// The vale by night for the tagline: stars, three ranges of hills paler
// with distance, and the river winding down to the viewer, catching light.
double valley_backdrop(double x, double y) {
    const double far = ridge(x, 122.0, 16.0, 1.3), mid = ridge(x, 146.0, 12.0, 2.9), near = ridge(x, 172.0, 10.0, 4.4);
    if (y >= near) {
        // The river: a band that winds and widens towards the foot.
        const double t = clamp01((y - 118.0) / 82.0);
        const double centre = 160.0 + 50.0 * dsin(t * 5.0 + 0.5) * t;
        const double half = 2.0 + 26.0 * t * t;
        const double d = absd(x - centre) - half;
        if (d < 0) return 164.0 + 27.0 * (0.5 + 0.5 * dsin(y * 1.3 + x * 0.2));
        return 10.0;
    }
    if (y >= mid) return 34.0;
    if (y >= far) return 62.0;
    // Sky: darker upwards, a star on some grid points.
    double sky = 18.0 + 40.0 * clamp01(y / 122.0);
    const std::uint32_t h = hash3(static_cast<int>(x / 7.0), static_cast<int>(y / 7.0), 71u);
    const double sx = std::floor(x / 7.0) * 7.0 + 1 + (h & 3u), sy = std::floor(y / 7.0) * 7.0 + 1 + ((h >> 2) & 3u);
    if ((h >> 8) % 5 == 0 && absd(x - sx) < 0.5 && absd(y - sy) < 0.5) sky = 120.0 + ((h >> 12) & 63u);
    return sky;
}

// A floor of light in perspective for the credits: grid lines running to
// a glowing horizon, dim with distance.
double grid_backdrop(double x, double y) {
    const double horizon = 118.0;
    if (y < horizon) return 12.0 + 70.0 * dexp(-(horizon - y) / 26.0);
    const double depth = 40.0 / (y - horizon + 0.5);  // distance to the floor point
    const double wx = (x - 160.0) * depth / 40.0;
    const double gx = absd(fract(wx / 2.0 + 0.5) - 0.5), gz = absd(fract(depth * 1.5) - 0.5);
    const double width = 0.04 + 0.02 / depth;
    const double line =
        std::max(1.0 - smoothstep(0.0, width, gx * 2.0 / (1.0 + depth * 0.4)), 1.0 - smoothstep(0.0, width * 2.0, gz));
    const double fade = dexp(-depth / 9.0);
    return std::min(191.0, 14.0 + 60.0 * dexp(-(y - horizon) / 10.0) + line * 190.0 * fade);
}

// The sunrise, laid over the plasma as the drums come in: a great sun
// over the vale, green at its crown through teal to blue at its foot, cut
// by open slits that widen towards the horizon, ringed in pure blue and
// black; broad rays fan out from it across the sky, open between them so
// that the plasma moves there; the hills along the foot are black with a
// green rim.
std::vector<std::uint8_t> sunrise() {
    constexpr double cx = 160.0, cy = 124.0, radius = 70.0;
    constexpr int kRays = 14;
    std::vector<std::uint8_t> out(kPixels, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double dx = px - cx, dy = (py - cy) * 1.2;  // a pixel is 1.2 times as tall as wide
            const double r = std::sqrt(dx * dx + dy * dy);
            const double hill = ridge(px, 184.0, 6.0, 1.7);
            std::uint8_t v = 0;
            if (py >= hill + 2.0) {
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
    case 1: return lettering({{"BRIMVALE", 60, 6.2, 1.4, 0.15}}, 0.9, dawn_backdrop);
    case 2:
        return lettering({{"MADE IN REAL TIME", 22, 2.8, 1.5, 0.0}, {"ONE SONG, FOUR SCENES", 56, 2.2, 1.5, 0.0}}, 0.9,
                         valley_backdrop);
    case 3:
        return lettering({{"CODE + MUSIC + PIXELS", 18, 2.2, 1.5, 0.0},
                          {"THE BRIMVALE CREW", 44, 3.0, 1.5, 0.0},
                          {"MMXXVI", 82, 1.8, 2.0, 0.0}},
                         0.9, grid_backdrop);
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
