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
constexpr double kBackdropLevel = 0.5;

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

// The skyline of the vale: rolling hills, pines on the left, a castle on
// its hill on the right, and a moon.
bool silhouette_inside(double x, double y) {
    double hill = 168.0 - 10.0 * dsin(x * 0.021 + 0.6) - 6.0 * dsin(x * 0.053 + 2.0) - 3.0 * dsin(x * 0.13);
    // The castle hill.
    hill -= 26.0 * dexp(-sqr((x - 236.0) / 46.0));
    if (y >= hill) return true;
    // Pines: stacked triangles.
    const double pines[][3] = {{22, 1.0, 0}, {40, 0.8, 0}, {58, 1.15, 0}, {76, 0.7, 0}, {300, 0.75, 0}};
    for (const auto& p : pines) {
        double px = p[0], s = p[1];
        double base = 168.0 - 10.0 * dsin(px * 0.021 + 0.6) - 6.0 * dsin(px * 0.053 + 2.0) - 3.0 * dsin(px * 0.13) -
                      26.0 * dexp(-sqr((px - 236.0) / 46.0)) + 2;
        double top = base - 44.0 * s;
        if (y < top || y > base) continue;
        if (absd(x - px) < 1.2 * s && y > base - 8 * s) return true;
        for (int tier = 0; tier < 3; ++tier) {
            double t0 = top + tier * 10.0 * s, t1 = t0 + 18.0 * s;
            if (y >= t0 && y <= t1) {
                double half = (y - t0) / (t1 - t0) * (8.0 + tier * 3.0) * s;
                if (absd(x - px) <= half) return true;
            }
        }
    }
    // Castle: keep, two towers with pointed roofs, crenellated wall.
    auto rect = [&](double x0, double y0, double x1, double y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
    auto crenel = [&](double x0, double x1, double ytop) {
        if (x < x0 || x >= x1 || y < ytop - 4 || y >= ytop) return false;
        return std::fmod(x - x0, 6.0) < 3.5;
    };
    auto roof = [&](double cx, double halfw, double ybase, double h) {
        if (y > ybase || y < ybase - h) return false;
        return absd(x - cx) <= halfw * (y - (ybase - h)) / h;
    };
    const double ground = 150.0;
    if (rect(212, 118, 262, ground) || crenel(212, 262, 118)) return true;    // wall
    if (rect(226, 96, 248, ground) || crenel(226, 248, 96)) return true;      // keep
    if (rect(204, 100, 216, ground) || roof(210, 8, 100, 20)) return true;    // left tower
    if (rect(258, 92, 270, ground) || roof(264, 8, 92, 24)) return true;      // right tower
    if (rect(235.5, 86, 236.5, 92) || rect(236.5, 86, 242, 89)) return true;  // flag
    return false;
}

// Windows in the castle, lit from inside.
bool castle_window(double x, double y) {
    auto win = [&](double cx, double cy) { return absd(x - cx) < 1.5 && y > cy - 3 && y < cy + 3; };
    return win(237, 108) || win(210, 112) || win(264, 106) || win(230, 130) || win(244, 130);
}

std::vector<std::uint8_t> silhouette() {
    constexpr int ss = 4;
    std::vector<std::uint8_t> inside(kPixels);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int n = 0;
            for (int j = 0; j < ss; ++j) {
                for (int i = 0; i < ss; ++i) {
                    double px = x + (i + 0.5) / ss, py = y + (j + 0.5) / ss;
                    if (silhouette_inside(px, py) && !castle_window(px, py)) ++n;
                }
            }
            inside[y * kWidth + x] = n * 2 >= ss * ss;
        }
    }
    std::vector<std::uint8_t> out(kPixels, 0);
    // Behind it, a far range of hills in dark blue, paler at its crest, and
    // a few stars in the upper sky; the plasma shows in the sky between.
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double crest = ridge(x + 0.5, 150.0, 22.0, 2.2);
            if (y + 0.5 >= crest) {
                const double d = y + 0.5 - crest;
                out[y * kWidth + x] = static_cast<std::uint8_t>(std::clamp(30.0 - d * 1.2, 8.0, 30.0));
            } else if (y >= 4 && y < 90) {
                const std::uint32_t h = hash3(x / 9, y / 9, 29u);
                if ((h & 7u) == 0 && x % 9 == int((h >> 4) % 9) && y % 9 == int((h >> 8) % 9))
                    out[y * kWidth + x] = static_cast<std::uint8_t>(96 + ((h >> 12) & 31u));
            }
        }
    }
    // Rim light: pure green at the edge, through teal and blue to black
    // about seven pixels in. The frame's own border is not an edge.
    constexpr int kReach = 7;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (castle_window(x + 0.5, y + 0.5)) {
                out[y * kWidth + x] = 120;  // warm light shows as bright green
                continue;
            }
            if (!inside[y * kWidth + x]) continue;
            double nearest = kReach + 1.0;
            for (int dy = -kReach; dy <= kReach; ++dy) {
                for (int dx = -kReach; dx <= kReach; ++dx) {
                    int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sx >= kWidth || sy < 0 || sy >= kHeight) continue;
                    if (inside[sy * kWidth + sx]) continue;
                    nearest = std::min(nearest, std::sqrt(static_cast<double>(dx * dx + dy * dy)));
                }
            }
            double d = nearest - 1.0;  // 0 on the edge pixel
            int v;
            if (d < 2.5) {
                v = static_cast<int>(127.0 - d / 2.5 * 63.0 + 0.5);  // 127 .. 64: green to blue
            } else if (d < kReach) {
                v = static_cast<int>(63.0 - (d - 2.5) / (kReach - 2.5) * 62.0 + 0.5);  // 63 .. 1: blue to black
            } else {
                v = 1;
            }
            out[y * kWidth + x] = static_cast<std::uint8_t>(std::clamp(v, 1, 127));
        }
    }
    // The moon: a bright disc of the upper range (pure blue), its rim
    // drawn with the blue ramp.
    const double mx = 64, my = 46, mr = 17;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int n = 0;
            for (int j = 0; j < ss; ++j) {
                for (int i = 0; i < ss; ++i) {
                    double px = x + (i + 0.5) / ss, py = y + (j + 0.5) / ss;
                    if (sqr(px - mx) + sqr(py - my) < mr * mr) ++n;
                }
            }
            double c = static_cast<double>(n) / (ss * ss);
            if (c >= 1.0) {
                // Craters in deeper blue.
                const double craters[][3] = {{58, 40, 4}, {70, 52, 3}, {67, 38, 2}, {55, 53, 2.5}};
                std::uint8_t v = 200;
                for (const auto& cr : craters) {
                    double dd = std::sqrt(sqr(x + 0.5 - cr[0]) + sqr(y + 0.5 - cr[1]));
                    if (dd < cr[2]) v = static_cast<std::uint8_t>(std::clamp(48.0 + dd / cr[2] * 14.0, 1.0, 62.0));
                }
                out[y * kWidth + x] = v;
            } else if (c >= 0.2)
                out[y * kWidth + x] = static_cast<std::uint8_t>(1 + 62.0 * c);
            else if (out[y * kWidth + x] == 0) {
                // A halo round the moon, fading into the sky.
                const double d = std::sqrt(sqr(x + 0.5 - mx) + sqr(y + 0.5 - my)) - mr;
                if (d < 8.0) out[y * kWidth + x] = static_cast<std::uint8_t>(std::clamp(62.0 - d * 2.5, 42.0, 62.0));
            }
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
    case 4: return silhouette();
    default: return std::vector<std::uint8_t>(kPixels, 0);
    }
}

const char* blend_image_name(int k) {
    static const char* names[] = {"", "logo", "tagline", "credits", "silhouette"};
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
