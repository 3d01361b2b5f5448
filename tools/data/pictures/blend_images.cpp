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

// The scene behind the lettering: its haze and shadows (values under 128)
// are drawn this much dimmer, its lights (128 and over) as they are, so
// the letters and the lights stand out of a dark scene.
constexpr double kBackdropLevel = 0.9;

double dimmed(double v) { return v < 128.0 ? kBackdropLevel * v : v; }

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
                    double scene = dimmed(backdrop(px, py)), letters = 0.0;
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

// The gate, laid over the plasma just before the flight through the
// tunnel: the same rectangular tube drawn in part one's colours, its
// segments alternately solid and open so that the plasma moves in every
// second one, the corner seams dark, the floor and ceiling lit green, the
// side walls teal or deep blue, all bluer with depth, and a light at the
// far end.
// Measured in the tube's own section (5 wide to 3 high), a point at
// distance r from the centre lies at depth 48 / r: about 1.5 at the frame's
// edge.
std::vector<std::uint8_t> gate() {
    constexpr double cx = 160.0, cy = 100.0;
    constexpr double kOpen = 0.40;  // the near part of each segment shows the plasma
    std::vector<std::uint8_t> out(kPixels, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double sx = absd(x + 0.5 - cx) / 5.0, sy = absd(y + 0.5 - cy) / 3.0;
            const double r = std::max(sx, sy);
            std::uint8_t v;
            if (r < 1.4) {
                v = 127;  // the light: pure green
            } else if (r < 2.2) {
                v = static_cast<std::uint8_t>(127.0 - (r - 1.4) / 0.8 * 60.0);  // through teal to blue
            } else if (r < 3.4) {
                v = 200;  // its rim in the upper range: pure blue
            } else if (absd(sx - sy) < 0.3 + 0.012 * r) {
                v = 1;  // the corner seams
            } else {
                const double z = 48.0 / r, f = fract(z - 1.4);  // open from the frame's edge in
                const double far = clamp01((z - 1.5) / 12.5);  // 0 at the frame's edge, 1 by the light
                if (f < kOpen) {
                    v = 0;
                } else if (f < kOpen + 0.06 || f > 0.94) {
                    v = 1;  // the rims of each solid segment
                } else {
                    const double across = (f - kOpen - 0.06) / (0.94 - kOpen - 0.06);  // 0 near, 1 far
                    // Every other solid segment in the other colours, as the
                    // tunnel alternates its two.
                    const bool other = static_cast<int>(std::floor(z - 1.4)) % 2 == 1;
                    if (sy >= sx)  // floor and ceiling: green, bluer with depth
                        v = static_cast<std::uint8_t>((other ? 100.0 : 127.0) - 36.0 * far - 8.0 * across);
                    else if (!other)  // side walls: teal, bluer with depth
                        v = static_cast<std::uint8_t>(92.0 - 24.0 * far - 8.0 * across);
                    else  // or deep blue, darker with depth
                        v = static_cast<std::uint8_t>(std::clamp(44.0 - 30.0 * far - 8.0 * across, 6.0, 62.0));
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
    case 1: return lettering({{"BRIMVALE", 60, 6.2, 1.4, 0.15}}, 0.75, dawn_backdrop);
    case 2:
        return lettering({{"MADE IN REAL TIME", 22, 2.8, 1.5, 0.0}, {"ONE SONG, FOUR SCENES", 56, 2.2, 1.5, 0.0}}, 0.7,
                         valley_backdrop);
    case 3:
        return lettering({{"CODE + MUSIC + PIXELS", 18, 2.2, 1.5, 0.0},
                          {"THE BRIMVALE CREW", 44, 3.0, 1.5, 0.0},
                          {"MMXXVI", 82, 1.8, 2.0, 0.0}},
                         0.7, grid_backdrop);
    case 4: return gate();
    default: return std::vector<std::uint8_t>(kPixels, 0);
    }
}

const char* blend_image_name(int k) {
    static const char* names[] = {"", "logo", "tagline", "credits", "gate"};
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
