// Brimvale at sunset, the engine, the castle by night, the forge, the
// castle's window, the rooftops by night, the courtyard, the night sky,
// the lanterns and the workshop (the picture numbers are given in
// pictures.cpp). They share one way of drawing: light from the upper left
// or from a fire, flat tones in a few steps rather than smooth shading,
// and a dark outline wherever one shape meets another.
#include <algorithm>
#include <tuple>

#include "tools/data/pictures/castle.h"
#include "tools/data/pictures/generators.h"

namespace brimvale::data {

namespace {

// What a scene shows at a point: its colour and which shape it belongs
// to. Shapes with a negative id are open ground that takes no outline.
struct Sample {
    Rgb colour;
    int id;
};

// Renders a scene with a one-pixel outline where two shapes meet.
template <typename Scene>
RgbFrame outlined(const Scene& scene, Rgb ink) {
    return render(3, [&](double x, double y) {
        const Sample here = scene(x, y);
        if (here.id < 0) return here.colour;
        const int right = scene(x + 0.9, y).id, below = scene(x, y + 0.9).id;
        if ((right >= 0 && right != here.id) || (below >= 0 && below != here.id)) return ink;
        return here.colour;
    });
}

// One of a few flat tones for a light level 0..1.
Rgb step_tone(std::initializer_list<Rgb> tones, double light) {
    const int n = static_cast<int>(tones.size());
    const int i = std::clamp(static_cast<int>(clamp01(light) * n), 0, n - 1);
    return *(tones.begin() + i);
}

// How much an edge whose outward normal is (nx, ny) faces the light from
// the upper left, -1..1.
double facing(double nx, double ny) {
    const double n = std::sqrt(nx * nx + ny * ny);
    return n > 1e-12 ? -(0.6 * nx + 0.8 * ny) / n : 0.0;
}

// A castle sample: the rim that faces the light lit, the windows warm.
bool castle_sample(double x, double y, double cx, double base, double s, Rgb body, Rgb rim, Rgb window, int id,
                   Sample& out) {
    if (!castle(x, y, cx, base, s)) return false;
    if (castle_window(x, y, cx, base, s)) {
        out = {window, id + 1};
    } else if (!castle(x - 1.6, y, cx, base, s) || !castle(x, y - 1.6, cx, base, s)) {
        out = {rim, id};
    } else {
        out = {body, id};
    }
    return true;
}

}  // namespace

// Brimvale at sunset, warm: the sun low on the left behind streaks of
// cloud lit from below, a hazy far range, the castle on its hill on the
// right with its edges caught by the sun and its windows lit, and the
// town's roofs along the foot of the frame.
IndexedPicture picture_town() {
    constexpr double kSunX = 84.0, kSunY = 92.0, kSunR = 24.0, kCastleX = 218.0;
    auto hill = [](double x) { return 156.0 - 46.0 * dexp(-sqr((x - kCastleX) / 62.0)); };
    const double castle_foot = hill(kCastleX) + 2.0;
    auto scene = [&](double x, double y) -> Sample {
        // The town: houses of varied width along the foot, each a front
        // wall under a pitched roof.
        const int cell = static_cast<int>(std::floor(x / 23.0));
        const std::uint32_t h = hash3(cell, 7, 911u);
        const double left = cell * 23.0 + (h & 3u), width = 17.0 + ((h >> 2) & 3u);
        const double eaves = 176.0 + ((h >> 4) & 7u) - 6.0 * dexp(-sqr((x - 150.0) / 90.0));
        const double mid = left + width / 2.0, u = x - left;
        if (u >= 0.0 && u < width) {
            const double ridge_y = eaves - width * 0.55 + absd(x - mid) * 1.1;
            if (y >= eaves) {
                const bool window = fract((x - left) / 6.0) > 0.45 && fract((x - left) / 6.0) < 0.8 &&
                                    fract((y - eaves) / 8.0) > 0.3 && fract((y - eaves) / 8.0) < 0.7 &&
                                    (hash3(static_cast<int>(x / 6.0), static_cast<int>(y / 8.0), 913u) & 3u) != 0;
                if (window) return {rgb8(255, 214, 120), 11};
                return {x - left < 2.0 ? rgb8(170, 78, 52) : rgb8(96, 34, 40), 10};
            }
            if (y >= ridge_y) return {x < mid ? rgb8(214, 96, 58) : rgb8(70, 22, 34), 9};
        }
        if (y >= 186.0) return {rgb8(40, 12, 24), 8};
        Sample out{};
        if (castle_sample(x, y, kCastleX, castle_foot, 1.45, rgb8(52, 16, 32), rgb8(255, 156, 84), rgb8(255, 226, 130),
                          6, out))
            return out;
        const double hy = hill(x);
        if (y >= hy) return {y < hy + 2.0 && x < kCastleX ? rgb8(236, 120, 66) : rgb8(78, 24, 36), 5};
        const double far = 134.0 - 9.0 * dsin(x * 0.021 + 1.3) - 4.0 * dsin(x * 0.067 + 0.4);
        if (y >= far) return {y < far + 1.5 ? rgb8(220, 110, 80) : rgb8(150, 54, 58), 4};
        // The sun, in three flat rings, with a glow round it.
        const double sdx = x - kSunX, sdy = (y - kSunY) * 1.2, sr = std::sqrt(sdx * sdx + sdy * sdy);
        // Streaks of cloud, lit along their lower edges.
        const double cloud = fbm(x / 70.0, y / 5.0, 4, 64, 64, 917u) + 0.25 * (y - 70.0) / 70.0;
        if (cloud > 0.28 && y < 118.0) {
            const bool lit = fbm(x / 70.0, (y + 2.0) / 5.0, 4, 64, 64, 917u) + 0.25 * (y - 68.0) / 70.0 < 0.28;
            const double near_sun = dexp(-sqr((x - kSunX) / 90.0));
            return {lit ? mix(rgb8(250, 140, 80), rgb8(255, 220, 150), near_sun)
                        : mix(rgb8(110, 34, 52), rgb8(160, 60, 60), near_sun),
                    -1};
        }
        if (sr < kSunR)
            return {step_tone({rgb8(255, 250, 210), rgb8(255, 226, 140), rgb8(255, 190, 96)}, sr / kSunR), 3};
        const double t = clamp01(y / 130.0);
        Rgb sky = gradient(
            {{0.0, rgb8(60, 14, 34)}, {0.45, rgb8(170, 44, 44)}, {0.8, rgb8(240, 120, 56)}, {1.0, rgb8(255, 186, 100)}},
            t);
        sky = sky + rgb8(255, 170, 90) * (0.5 * dexp(-(sr - kSunR) / 26.0));
        return {sky, -1};
    };
    return quantize(outlined(scene, rgb8(30, 8, 18)));
}

// The engine, warm: four brass gears in mesh, each with toothed rim,
// spokes and a bolted hub, bevels lit from the upper left, throwing
// shadows on a riveted iron wall; a pressure gauge in the lower right.
IndexedPicture picture_engine() {
    struct Gear {
        double x, y, r, teeth, phase;
    };
    static const Gear gears[] = {{118.0, 98.0, 62.0, 18.0, 0.0},
                                 {212.0, 60.0, 38.0, 11.0, 0.25},
                                 {230.0, 134.0, 34.0, 10.0, 0.1},
                                 {64.0, 178.0, 30.0, 9.0, 0.4}};
    constexpr double kGaugeX = 282.0, kGaugeY = 168.0, kGaugeR = 24.0;
    // Which gear is solid at a point, -1 for none; the light on it.
    auto gear_at = [&](double x, double y, Rgb* colour) -> int {
        for (int i = 0; i < 4; ++i) {
            const Gear& g = gears[i];
            const double dx = x - g.x, dy = y - g.y, rho = std::sqrt(dx * dx + dy * dy);
            if (rho > g.r + 7.0) continue;
            const double theta = datan2(dy, dx);
            const double tooth = fract(theta / kTwoPi * g.teeth + g.phase);
            const double amount = clamp01((0.3 - absd(tooth - 0.5)) / 0.08);
            const double outer = g.r - 1.0 + 7.0 * amount;
            if (rho >= outer) continue;
            const double rim = g.r - 9.0, hub = g.r * 0.3;
            // Six straight spokes of even width from the hub to the rim.
            const double turn = fract(theta / kTwoPi * 6.0 + g.phase) - 0.5;
            const double arc = absd(turn) * kTwoPi / 6.0 * rho, spoke = 0.08 * g.r + 2.0;
            const bool window = rho > hub && rho < rim && arc > spoke;
            if (window || rho < 4.5) continue;  // open between the spokes, and the bore
            if (colour != nullptr) {
                // Bevels: near an edge, lit by which way the edge faces.
                double light = 0.0;
                bool bevel = true;
                if (rho > outer - 3.0) {
                    light = facing(dx, dy);
                } else if (rho < rim + 3.0 && rho > rim && arc > spoke) {
                    light = facing(-dx, -dy);  // the inner face of the rim
                } else if (rho < 8.0) {
                    light = facing(-dx, -dy);  // round the bore
                } else if (rho > hub - 3.0 && rho < hub && arc > spoke) {
                    light = facing(dx, dy);  // the hub's edge
                } else if (rho > hub && rho < rim && arc > spoke - 2.5) {
                    const double side = turn < 0.0 ? -1.0 : 1.0;  // a spoke's side, facing the window
                    light = facing(-dy * side, dx * side);
                } else {
                    bevel = false;
                }
                Rgb c;
                if (bevel) {
                    c = step_tone({rgb8(96, 50, 18), rgb8(190, 128, 46), rgb8(255, 222, 130)}, 0.5 + 0.5 * light);
                } else {
                    // Brushed brass: brighter where the grain runs across the light.
                    const double sheen = 0.5 + 0.5 * dcos(2.0 * (theta + 2.2));
                    c = step_tone({rgb8(150, 94, 32), rgb8(200, 140, 52), rgb8(232, 180, 80)}, 0.2 + 0.7 * sheen);
                }
                // Bolts round the hub.
                const double bolt = fract(theta / kTwoPi * 6.0 + g.phase + 0.5);
                if (absd(rho - hub * 0.62) < 2.4 && absd(bolt - 0.5) * rho * kTwoPi / 6.0 < 2.4)
                    c = facing(dx - 0.0, dy) > 0.0 ? rgb8(255, 236, 170) : rgb8(120, 70, 26);
                *colour = c;
            }
            return i;
        }
        return -1;
    };
    auto scene = [&](double x, double y) -> Sample {
        Rgb c;
        const int g = gear_at(x, y, &c);
        if (g >= 0) return {c, g + 1};
        // The gauge: a brass bezel round a pale dial with a red needle.
        const double gx = x - kGaugeX, gy = y - kGaugeY, gr = std::sqrt(gx * gx + gy * gy);
        if (gr < kGaugeR) {
            if (gr > kGaugeR - 4.0)
                return {
                    step_tone({rgb8(96, 50, 18), rgb8(190, 128, 46), rgb8(255, 222, 130)}, 0.5 + 0.5 * facing(gx, gy)),
                    6};
            const double angle = datan2(gy, gx);
            const double needle = -0.9;
            const double across = absd(gx * dsin(needle) - gy * dcos(needle)),
                         along = gx * dcos(needle) + gy * dsin(needle);
            if (across < 1.2 && along > -3.0 && along < kGaugeR - 7.0) return {rgb8(200, 30, 20), 7};
            const double tick = fract(angle / kTwoPi * 12.0);
            if (gr > kGaugeR - 9.0 && absd(tick - 0.5) > 0.44) return {rgb8(40, 24, 16), 8};
            return {gr < 3.0 ? rgb8(40, 24, 16) : rgb8(236, 220, 180), 8};
        }
        // The wall: iron plates with seams and rivets, shadowed where a gear
        // stands between it and the light.
        Rgb wall = rgb8(58, 32, 24);
        const double px = fract(x / 80.0) * 80.0, py = fract((y + 20.0) / 100.0) * 100.0;
        if (px < 1.5 || py < 1.5)
            wall = rgb8(26, 14, 10);
        else if (px < 3.0 || py < 3.0)
            wall = rgb8(96, 56, 36);
        const double rx = fract((x - 6.0) / 10.0) * 10.0 - 5.0, ry_row = py - 7.0, ry_col = px - 7.0;
        const bool rivet_row = absd(ry_row) < 2.2 && absd(rx) < 2.2,
                   rivet_col = absd(ry_col) < 2.2 && absd(fract((y - 1.0) / 10.0) * 10.0 - 5.0) < 2.2;
        if (rivet_row || rivet_col)
            wall = (rivet_row ? rx + ry_row : ry_col + fract((y - 1.0) / 10.0) * 10.0 - 5.0) < 0.0 ? rgb8(150, 96, 64)
                                                                                                   : rgb8(34, 18, 12);
        wall = wall * (0.75 + 0.25 * clamp01(1.0 - y / 200.0)) +
               rgb8(40, 20, 8) * (0.3 * dexp(-sqr((x - 120.0) / 140.0) - sqr((y - 90.0) / 90.0)));
        if (gear_at(x - 7.0, y - 9.0, nullptr) >= 0 ||
            (sqr(x - 7.0 - kGaugeX) + sqr(y - 9.0 - kGaugeY) < kGaugeR * kGaugeR))
            wall = wall * 0.45;
        return {wall, 0};
    };
    return quantize(outlined(scene, rgb8(22, 10, 6)));
}

// The castle by night, cool: a full moon high on the left over dark
// ranges, the castle on a crag with its moonward edges lit and warm light
// in its windows, all of it mirrored in the lake below with the moon's
// light breaking on the water.
IndexedPicture picture_night_castle() {
    constexpr double kMoonX = 64.0, kMoonY = 44.0, kMoonR = 22.0, kShore = 134.0, kCastleX = 188.0;
    auto crag = [](double x) {
        return kShore + 2.0 - 34.0 * dexp(-sqr(sqr((x - kCastleX) / 46.0))) - 2.0 * dsin(x * 0.4);
    };
    const double castle_foot = kShore + 2.0 - 34.0 + 4.0;
    auto above = [&](double x, double y) -> Sample {
        Sample out{};
        if (castle_sample(x, y, kCastleX, castle_foot, 1.5, rgb8(16, 22, 48), rgb8(136, 170, 220), rgb8(255, 204, 96),
                          5, out))
            return out;
        const double cy = crag(x);
        if (y >= cy) {
            const double lit = facing(crag(x + 1.0) - crag(x - 1.0), -2.0);
            return {y < cy + 2.0 && lit > 0.0 ? rgb8(110, 140, 190)
                                              : step_tone({rgb8(18, 26, 54), rgb8(30, 42, 78)}, 0.5 + 0.5 * lit),
                    4};
        }
        const double hills = kShore - 8.0 - 6.0 * dsin(x * 0.03 + 2.0) - 3.0 * dsin(x * 0.09);
        if (y >= hills) return {rgb8(20, 34, 66), 3};
        const double far = kShore - 26.0 - 14.0 * dsin(x * 0.018 + 0.6) - 6.0 * dsin(x * 0.05 + 1.1);
        if (y >= far) {
            const double snow = far + 3.0 + 2.0 * dsin(x * 0.23) + 1.0 * dsin(x * 0.61);
            return {y < snow ? rgb8(150, 176, 214) : rgb8(40, 62, 104), 2};
        }
        const double mdx = x - kMoonX, mdy = (y - kMoonY) * 1.2, mr = std::sqrt(mdx * mdx + mdy * mdy);
        if (mr < kMoonR) {
            const double seas = fbm(x / 12.0, y / 12.0, 3, 64, 64, 931u);
            const bool limb = facing(mdx, mdy) < -0.2 && mr > kMoonR * 0.75;
            return {limb ? rgb8(170, 180, 190) : (seas > 0.15 ? rgb8(196, 204, 206) : rgb8(240, 244, 232)), 1};
        }
        const double t = clamp01(y / kShore);
        Rgb sky = gradient({{0.0, rgb8(4, 8, 26)}, {0.7, rgb8(12, 28, 64)}, {1.0, rgb8(28, 56, 100)}}, t);
        sky =
            sky + rgb8(120, 150, 200) * (0.45 * dexp(-(mr - kMoonR) / 18.0)) + star_field(x, y, 937u, 0.3) * (1.0 - t);
        return {sky, -1};
    };
    auto scene = [&](double x, double y) -> Sample {
        if (y < kShore) return above(x, y);
        // The lake: what stands above it, mirrored, darker and bluer with
        // depth, broken by ripples; the moon's path in bright dashes.
        const double depth = (y - kShore) / (kHeight - kShore);
        const double wave = dsin(y * 1.3 + 1.5 * dsin(x * 0.05 + y * 0.35));
        const Sample m = above(x + 2.0 * wave * (0.4 + depth), 2.0 * kShore - y);
        Rgb c = m.colour * (0.62 - 0.22 * depth) + rgb8(4, 10, 28);
        const double path = dexp(-sqr((x - kMoonX) / (10.0 + 40.0 * depth)));
        if (wave > 0.55 && path > 0.35) c = rgb8(200, 214, 230);
        if (y < kShore + 1.0) c = rgb8(60, 84, 130);
        return {c, -1};
    };
    return quantize(outlined(scene, rgb8(4, 6, 16)));
}

// The forge, warm: a brick arch round a furnace, its fire in flat tongues
// from white heat at the coals to dark red at the crown, the bricks lit
// orange nearest the fire; in front of it an anvil with a glowing bar on
// it, sparks flying, and flagstones catching the glow.
IndexedPicture picture_forge() {
    constexpr double kArchX = 160.0, kArchY = 104.0, kOpen = 52.0, kOuter = 90.0, kSill = 148.0;
    auto anvil = [](double x, double y) {
        if (x >= 198.0 && x < 262.0 && y >= 154.0 && y < 162.0) return true;                                // the face
        if (x >= 176.0 && x < 198.0 && y >= 154.0 && y < 154.0 + 8.0 * (x - 176.0) / 22.0) return true;     // the horn
        if (x >= 214.0 && x < 246.0 && y >= 162.0 && y < 178.0) return true;                                // the waist
        return x >= 204.0 + (188.0 - y) * 0.6 && x < 256.0 - (188.0 - y) * 0.6 && y >= 178.0 && y < 190.0;  // the foot
    };
    auto scene = [&](double x, double y) -> Sample {
        // Sparks over the anvil, a few pixels each.
        const std::uint32_t sh = hash3(static_cast<int>(x / 5.0), static_cast<int>(y / 5.0), 941u);
        const double spx = std::floor(x / 5.0) * 5.0 + 1.0 + (sh & 3u),
                     spy = std::floor(y / 5.0) * 5.0 + 1.0 + ((sh >> 2) & 3u);
        const double spark_zone = dexp(-(sqr((x - 222.0) / 40.0) + sqr((y - 128.0) / 26.0)));
        if ((sh >> 8) % 1000 < spark_zone * 260.0 && sqr(x - spx) + sqr(y - spy) < 0.8)
            return {(sh >> 20) & 1u ? rgb8(255, 250, 200) : rgb8(255, 190, 70), -1};
        if (x >= 206.0 && x < 242.0 && y >= 150.5 && y < 154.0)
            return {y < 151.8 ? rgb8(255, 250, 200) : rgb8(255, 170, 40), 21};
        if (anvil(x, y)) {
            const bool rim = !anvil(x - 2.5, y) || !anvil(x, y - 2.5);
            return {rim ? rgb8(240, 130, 56)
                        : step_tone({rgb8(40, 24, 26), rgb8(66, 40, 40)}, (y - 150.0) / 40.0 < 0.3 ? 0.8 : 0.2),
                    22};
        }
        const double dx = x - kArchX, dy = y - kArchY, r = std::sqrt(dx * dx + dy * dy);
        const bool opening = (y <= kArchY && r < kOpen) || (y > kArchY && y < kSill && absd(dx) < kOpen);
        if (opening) {
            // Coals along the sill, then the fire in flat tongues above them.
            if (y > kSill - 10.0) {
                const std::uint32_t ch = hash3(static_cast<int>(x / 7.0), 3, 947u);
                const double lump = kSill - 10.0 + 3.0 * dsin(x * 0.9) + (ch & 3u);
                if (y > lump) return {(ch >> 4) & 1u ? rgb8(120, 24, 12) : rgb8(255, 120, 30), 10};
            }
            const double heat = (kSill - y) / 90.0 + 0.45 * fbm(x / 13.0, y / 9.0 + 0.2 * x / 13.0, 3, 64, 64, 953u) +
                                0.5 * sqr(dx / kOpen);
            return {step_tone({rgb8(255, 252, 220), rgb8(255, 222, 90), rgb8(255, 150, 30), rgb8(214, 64, 18),
                               rgb8(110, 20, 14), rgb8(50, 10, 10)},
                              heat * 0.9),
                    -1};
        }
        const double glow = dexp(-sqr(std::max(0.0, r - kOpen) / 40.0)) * (y < kSill ? 1.0 : 0.6);
        const bool arch = (y <= kArchY && r < kOuter) || (y > kArchY && y < kSill && absd(dx) < kOuter);
        if (arch) {
            // Voussoirs round the arch, a running bond in the jambs.
            bool mortar;
            int id;
            if (y <= kArchY) {
                const double ring = (r - kOpen) / ((kOuter - kOpen) / 2.0);
                const double a = datan2(-dy, dx) / kPi * 18.0 + (ring >= 1.0 ? 0.5 : 0.0);
                mortar = fract(ring) < 0.08 || fract(a) < 0.1 * 38.0 / r * 1.3;
                id = 30 + (static_cast<int>(std::floor(a)) & 1) + (ring >= 1.0 ? 2 : 0);
            } else {
                const double row = (y - kArchY) / 9.0,
                             col = (absd(dx) - kOpen) / 19.0 + (static_cast<int>(row) & 1 ? 0.5 : 0.0);
                mortar = fract(row) < 0.14 || fract(col) < 0.08;
                id = 40 + (static_cast<int>(std::floor(row)) & 1) * 2 + (static_cast<int>(std::floor(col)) & 1);
            }
            if (mortar) return {rgb8(40, 16, 12) + rgb8(90, 40, 20) * glow, -1};
            const std::uint32_t bh = hash3(static_cast<int>(x / 4.0), static_cast<int>(y / 4.0), 959u);
            const Rgb brick = step_tone({rgb8(86, 30, 22), rgb8(150, 56, 30), rgb8(220, 110, 50), rgb8(255, 170, 80)},
                                        0.12 + 0.85 * glow + ((bh & 7u) == 0 ? 0.1 : 0.0));
            return {brick, id};
        }
        if (y >= kSill) {
            // Flagstones in perspective, the glow on them.
            const double depth = 40.0 / (y - kSill + 8.0);
            const double fx = (x - 160.0) * depth / 40.0;
            const bool seam = fract(fx * 1.5) < 0.06 || fract(depth * 2.0) < 0.08;
            const double warm = dexp(-sqr((x - 160.0) / 70.0)) * dexp(-(y - kSill) / 30.0);
            return {seam ? rgb8(20, 10, 10)
                         : step_tone({rgb8(44, 24, 22), rgb8(90, 44, 30), rgb8(170, 84, 40)}, 0.2 + 0.8 * warm),
                    -1};
        }
        // The smithy's wall: large dark blocks, lit a little by the fire.
        const double bx = fract(x / 40.0 + (static_cast<int>(std::floor(y / 24.0)) & 1 ? 0.5 : 0.0)),
                     by = fract(y / 24.0);
        const bool joint = bx < 0.04 || by < 0.06;
        const double light = dexp(-sqr(std::max(0.0, r - kOuter) / 70.0));
        return {joint ? rgb8(16, 8, 8)
                      : step_tone({rgb8(30, 18, 18), rgb8(56, 30, 26), rgb8(92, 46, 32)}, 0.1 + 0.8 * light),
                -1};
    };
    return quantize(outlined(scene, rgb8(20, 8, 6)));
}

// The castle's window, warm and tileable: diamond panes of amber, red,
// gold and orange glass in lead cames, each pane glowing brightest at its
// middle with a glint in its upper left corner, and a round jewel of
// glass set in every fourth. The lattice repeats every 40 pixels along
// both diagonals, which 320 and 200 both hold whole, so the window tiles
// when it turns.
IndexedPicture picture_window() {
    constexpr double kCell = 40.0;
    static const Rgb glass[4] = {rgb8(255, 170, 40), rgb8(196, 34, 30), rgb8(255, 214, 92), rgb8(232, 104, 30)};
    RgbFrame frame = render(3, [&](double x, double y) {
        const double u = (x + y) / kCell, v = (x - y) / kCell;
        const double iu = std::floor(u), iv = std::floor(v), fu = u - iu, fv = v - iv;
        // Distances in pixels to the lead lines round this pane.
        const double scale = kCell / std::sqrt(2.0);
        const double du = std::min(fu, 1.0 - fu) * scale, dv = std::min(fv, 1.0 - fv) * scale;
        const double lead = std::min(du, dv);
        if (lead < 2.4) {
            // The came, rounded: its half towards the upper left lit, full
            // on the lines that run across the light, faintly on the others.
            if (lead <= 1.6) return rgb8(48, 40, 36);
            if (du < dv) return fu > 0.5 ? rgb8(150, 138, 122) : rgb8(20, 16, 14);
            return fv < 0.5 ? rgb8(92, 80, 70) : rgb8(26, 20, 18);
        }
        const int sum = static_cast<int>(iu + iv), diff = static_cast<int>(iu - iv);
        const int kind = ((sum % 4) + 4) % 4;
        const Rgb base = glass[(kind + (((diff % 2) + 2) % 2) * 2) % 4];
        // Brightest in the middle of the pane, in flat steps.
        const double middle = 1.0 - 2.0 * std::max(absd(fu - 0.5), absd(fv - 0.5));
        Rgb c = base * (0.5 + 0.2 * std::floor(std::min(middle * 3.0, 2.999)));
        // The glint: a short bright streak near the pane's upper corner.
        if (absd(fv - 0.78) < 0.05 && fu > 0.2 && fu < 0.45) c = mix(c, rgb8(255, 250, 230), 0.8);
        // A round jewel in every fourth pane, ringed in lead.
        if (kind == 0) {
            const double cx = (iu + 0.5 + iv + 0.5) * kCell / 2.0, cy = (iu + 0.5 - iv - 0.5) * kCell / 2.0;
            const double r = std::sqrt(sqr(x - cx) + sqr(y - cy));
            if (r < 9.5) {
                if (r > 7.5) return rgb8(36, 30, 26);
                const double lit = clamp01(0.5 - 0.6 * ((x - cx) * 0.6 + (y - cy) * 0.8) / 7.5);
                return step_tone({rgb8(120, 20, 40), rgb8(220, 40, 60), rgb8(255, 150, 150)}, lit);
            }
        }
        return c;
    });
    return quantize(frame);
}

namespace {

// Which part of a house in a row of houses a point falls in.
enum class HousePart { none, roof, roof_lit, wall, wall_lit, window, chimney };

// A row of gabled houses standing on the ground, one to each cell of the
// given width, their eaves near the given height: heights, pitches,
// chimneys and lit windows vary from house to house. Slopes and walls on
// the left face the moon.
HousePart house_row(double x, double y, double eaves, double width, std::uint32_t seed, int& id) {
    const int cell = static_cast<int>(std::floor(x / width));
    const std::uint32_t h = hash3(cell, 0, seed);
    const double left = cell * width, w = width - 1.0 - (h & 3u), u = x - left;
    if (u < 0.0 || u >= w) return HousePart::none;
    id = cell * 8 + static_cast<int>(seed & 7u);
    const double e = eaves + static_cast<double>((h >> 2) & 7u) - 4.0;
    const double pitch = 0.6 + 0.15 * ((h >> 5) & 3u);
    const double apex = e - w * 0.5 * pitch, roof = apex + absd(u - w * 0.5) * pitch;
    const double chimney_x = left + w * (0.25 + 0.5 * ((h >> 7) & 1u));
    if ((h >> 8) % 3 != 0 && absd(x - chimney_x) < 1.8 + w * 0.04 && y >= apex - 3.0 && y < roof)
        return HousePart::chimney;
    if (y < roof) return HousePart::none;
    if (y < e) return u < w * 0.5 ? HousePart::roof_lit : HousePart::roof;
    const double wu = fract((u - 3.0) / 6.5), wv = fract((y - e - 3.0) / 9.0);
    if (u > 2.5 && u < w - 3.0 && wu < 0.45 && wv < 0.5 &&
        hash3(cell * 16 + static_cast<int>((u - 3.0) / 6.5), static_cast<int>((y - e - 3.0) / 9.0), seed + 1u) % 5 < 2)
        return HousePart::window;
    return u < 2.0 ? HousePart::wall_lit : HousePart::wall;
}

}  // namespace

// Brimvale's rooftops by night, cool: a crescent moon high on the left,
// the clock tower over three rows of gabled houses, each row bluer and
// hazier with distance, their moonward slopes and walls lit, chimneys,
// and warm light in some of the windows.
IndexedPicture picture_rooftops() {
    constexpr double kTowerX = 214.0, kTowerHalf = 13.0, kTowerTop = 46.0, kClockY = 70.0;
    struct Row {
        double eaves, width;
        std::uint32_t seed;
        Rgb roof, roof_lit, wall, wall_lit;
    };
    static const Row rows[3] = {
        {174.0, 31.0, 971u, rgb8(34, 30, 70), rgb8(110, 112, 170), rgb8(62, 52, 104), rgb8(120, 118, 176)},
        {150.0, 25.0, 973u, rgb8(30, 30, 74), rgb8(84, 90, 150), rgb8(48, 44, 96), rgb8(90, 94, 156)},
        {128.0, 19.0, 977u, rgb8(30, 34, 82), rgb8(64, 72, 132), rgb8(40, 42, 92), rgb8(68, 76, 138)}};
    auto row_sample = [&](int r, double x, double y, Sample& out) {
        int id = 0;
        const Row& row = rows[r];
        const double glow = 1.0 - 0.3 * r;
        switch (house_row(x, y, row.eaves, row.width, row.seed, id)) {
        case HousePart::none: return false;
        case HousePart::roof: out = {row.roof, 100 + id}; break;
        case HousePart::roof_lit: out = {row.roof_lit, 100 + id}; break;
        case HousePart::chimney: out = {row.roof, 300 + id}; break;
        case HousePart::wall: out = {row.wall, 500 + id}; break;
        case HousePart::wall_lit: out = {row.wall_lit, 500 + id}; break;
        case HousePart::window: out = {mix(row.wall, rgb8(255, 204, 100), glow), 700 + id}; break;
        }
        return true;
    };
    auto scene = [&](double x, double y) -> Sample {
        Sample out{};
        if (y >= 192.0) return {rgb8(16, 14, 36), 1};  // the street
        for (int r = 0; r < 2; ++r)
            if (row_sample(r, x, y, out)) return out;
        // The clock tower: a shaft with a lit clock face and a belfry under
        // a spire, lit on its left.
        const double tx = x - kTowerX;
        if (absd(tx) < kTowerHalf && y >= kTowerTop) {
            const double cdx = tx, cdy = y - kClockY, cr = std::sqrt(cdx * cdx + cdy * cdy);
            if (cr < 8.5) {
                if (cr > 7.0) return {rgb8(150, 120, 70), 20};
                const double a1 = -1.2, a2 = 0.6;  // the hands
                const bool hand =
                    (absd(cdx * dsin(a1) - cdy * dcos(a1)) < 0.8 && cdx * dcos(a1) + cdy * dsin(a1) > 0.0 &&
                     cr < 6.0) ||
                    (absd(cdx * dsin(a2) - cdy * dcos(a2)) < 0.8 && cdx * dcos(a2) + cdy * dsin(a2) > 0.0 && cr < 4.0);
                return {hand ? rgb8(40, 24, 20) : rgb8(255, 226, 150), 21};
            }
            const bool belfry = y > kTowerTop + 4.0 && y < kTowerTop + 16.0 && absd(absd(tx) - 5.5) < 3.0;
            if (belfry) return {rgb8(255, 190, 90) * (y < kTowerTop + 7.0 ? 0.6 : 1.0), 22};
            if (y < kTowerTop + 2.5) return {rgb8(96, 96, 150), 23};
            return {tx < -kTowerHalf + 4.0 ? rgb8(104, 106, 166) : rgb8(44, 42, 92), 23};
        }
        if (absd(tx) < kTowerHalf + 3.0 && y < kTowerTop && y > kTowerTop - (kTowerHalf + 3.0 - absd(tx)) * 2.4)
            return {tx < 0.0 ? rgb8(100, 100, 164) : rgb8(34, 32, 78), 24};                            // the spire
        if (absd(tx) < 0.8 && y < kTowerTop && y > kTowerTop - 43.0) return {rgb8(150, 130, 90), 25};  // its rod
        if (row_sample(2, x, y, out)) return out;
        // The sky: deep blue to violet at the horizon, stars, the moon.
        const double mdx = x - 62.0, mdy = (y - 40.0) * 1.2;
        const double mr = std::sqrt(mdx * mdx + mdy * mdy), cut = std::sqrt(sqr(mdx - 7.0) + sqr(mdy + 4.0));
        if (mr < 15.0 && cut > 13.0) return {mr > 13.5 ? rgb8(200, 200, 170) : rgb8(250, 246, 214), 2};
        const double t = clamp01(y / 150.0);
        Rgb sky = gradient({{0.0, rgb8(6, 8, 30)}, {0.6, rgb8(22, 24, 72)}, {1.0, rgb8(70, 50, 120)}}, t);
        sky = sky + rgb8(130, 130, 180) * (0.3 * dexp(-std::max(0.0, mr - 15.0) / 22.0)) +
              star_field(x, y, 979u, 0.32) * (1.0 - t);
        return {sky, -1};
    };
    return quantize(outlined(scene, rgb8(8, 6, 22)));
}

// The castle's courtyard by moonlight, cool and tileable, seen from
// above: rounded cobbles of blue-grey and slate, each lit on its upper
// left and outlined, moss in the joints, puddles holding the moon's
// light, and two compass roses of pale and dark stone inlaid in rings,
// set on a diagonal so that the copies round the frame make one lattice
// of roses when it turns. The cobbles lie on a 10-pixel lattice that wraps every 32 by
// 20 cells and the moss and puddles repeat every 320 by 200 pixels, so
// the courtyard tiles when it turns; it has no fine regular stripes to
// shimmer when it is turned or zoomed.
IndexedPicture picture_courtyard() {
    constexpr int kCellsX = 32, kCellsY = 20;
    constexpr double kCell = 10.0, kRing = 46.0, kScale = kRing / 74.0;
    constexpr double kRoses[2][2] = {{80.0, 50.0}, {240.0, 150.0}};
    auto site = [&](int i, int j, double& sx, double& sy, std::uint32_t& h) {
        const int wi = ((i % kCellsX) + kCellsX) % kCellsX, wj = ((j % kCellsY) + kCellsY) % kCellsY;
        h = hash3(wi, wj, 1401u);
        // Rows of cobbles, every other one shifted half a stone; the
        // frame's edges run through the middle of a row, not along a joint.
        sx = (i + 0.5 + ((wj & 1) ? 0.5 : 0.0)) * kCell + ((h & 255u) / 255.0 - 0.5) * 4.0;
        sy = (j + 1.0) * kCell + (((h >> 8) & 255u) / 255.0 - 0.5) * 3.0;
    };
    auto scene = [&](double x, double y) -> Sample {
        // The nearer rose; both lie clear of the frame's edges.
        double dx = 0.0, dy = 0.0, r = 1e9;
        for (const auto& rose : kRoses) {
            const double ex = x - rose[0], ey = y - rose[1], er = std::sqrt(ex * ex + ey * ey);
            if (er < r) dx = ex, dy = ey, r = er;
        }
        // The compass rose: eight points, the four main ones long, each
        // split along its axis into a lit half and a shaded one.
        if (r < kRing - 6.0 * kScale) {
            const double a = datan2(dy, dx);
            const double seg = a / (kPi / 4.0);
            const int k = static_cast<int>(std::floor(seg + 0.5));
            const double off = seg - k;  // -0.5 .. 0.5 from the point's axis
            const bool main = ((k % 2) + 2) % 2 == 0;
            const double tip = main ? kRing - 10.0 * kScale : 46.0 * kScale;
            if (r < 7.0 * kScale) return {r < 4.5 * kScale ? rgb8(200, 214, 232) : rgb8(60, 72, 100), 40};
            const double along = r * dcos(off * kPi / 4.0), across = absd(r * dsin(off * kPi / 4.0));
            if (along < tip && across < (main ? 12.0 : 8.0) * kScale * (1.0 - along / tip)) {
                // Which half faces the light from the upper left.
                const double ax = dcos(k * kPi / 4.0), ay = dsin(k * kPi / 4.0);
                const double side = off > 0.0 ? 1.0 : -1.0;
                const double lit = facing(-ay * side, ax * side);
                const Rgb light = main ? rgb8(214, 224, 238) : rgb8(120, 150, 178);
                const Rgb dark = main ? rgb8(70, 84, 116) : rgb8(40, 56, 80);
                return {lit > 0.0 ? light : dark, 41 + (k & 7) * 2 + (off > 0.0 ? 1 : 0)};
            }
            // Between the points: a smooth floor of dark slate with a
            // faint grain, ringed by a thin band of pale stone.
            if (r > kRing - 12.0 * kScale) return {rgb8(150, 170, 196), 60};
            const double grain = fbm(x / 9.0, y / 9.0, 3, 1 << 20, 1 << 20, 1403u);
            return {step_tone({rgb8(22, 32, 52), rgb8(30, 42, 64), rgb8(38, 52, 76)}, 0.5 + grain * 0.8), 61};
        }
        if (r < kRing) return {r < kRing - 3.0 * kScale ? rgb8(30, 40, 62) : rgb8(180, 196, 216), 62};
        // The cobbles: the nearest site owns the point.
        const NearestSites stone = nearest_sites(x, y, kCell, site);
        const double d1 = stone.d1, d2 = stone.d2, s1x = stone.x1, s1y = stone.y1;
        const std::uint32_t h1 = stone.h1;
        const int owner =
            ((stone.j1 % kCellsY) + kCellsY) % kCellsY * kCellsX + ((stone.i1 % kCellsX) + kCellsX) % kCellsX;
        const double seam = (d2 - d1) * 0.5;
        const double moss = fbm(x / 40.0, y / 40.0, 4, 8, 5, 1405u);
        const double wet = fbm(x / 64.0 + 0.3, y / 40.0 + 0.7, 3, 5, 5, 1407u);
        if (seam < 1.1) {
            // The joints: dark earth, green where the moss grows.
            return {moss > 0.1 ? rgb8(34, 58, 46) : rgb8(14, 18, 28), -1};
        }
        // A rounded stone: flat on top, sloping off near its edge.
        const double slope = 1.0 - smoothstep(1.0, 3.8, seam);
        const double ux = (x - s1x) / (d1 + 1e-9), uy = (y - s1y) / (d1 + 1e-9);
        const double lit = slope > 0.05 ? facing(ux, uy) * slope : 0.0;
        const double grain = gradient_noise(x / 2.5, y / 2.5, 128, 80, 1409u);
        const int kind = static_cast<int>((h1 >> 16) % 4u);
        double light = 0.5 + 0.45 * lit + 0.18 * grain;
        Rgb c;
        if (kind == 0)
            c = step_tone({rgb8(34, 42, 62), rgb8(64, 76, 100), rgb8(104, 118, 142), rgb8(160, 174, 196)}, light);
        else if (kind == 1)
            c = step_tone({rgb8(30, 40, 56), rgb8(56, 70, 90), rgb8(90, 106, 126), rgb8(140, 158, 178)}, light);
        else if (kind == 2)
            c = step_tone({rgb8(36, 40, 54), rgb8(70, 74, 92), rgb8(112, 114, 132), rgb8(170, 170, 186)}, light);
        else
            c = step_tone({rgb8(26, 38, 54), rgb8(46, 66, 86), rgb8(78, 104, 124), rgb8(128, 160, 176)}, light);
        // Moss creeps over the stones' edges where it grows thickest.
        if (moss > 0.3 && seam < 2.6) c = mix(c, rgb8(60, 96, 70), 0.6);
        // Puddles: still water, dark, with the moon's light lying on it.
        if (wet > 0.32) {
            const double sheen = smoothstep(0.32, 0.6, wet);
            c = mix(c * 0.45, rgb8(150, 180, 220), 0.25 + 0.35 * sheen);
            if (wet > 0.5) c = mix(c, rgb8(200, 220, 245), 0.5);
        }
        return {c, owner};
    };
    return quantize(outlined(scene, rgb8(8, 10, 20)));
}

// The vale's sky at night, cool and tileable: the Milky Way across it
// from the lower left to the upper right, bright with clouds of stars
// and split by dark lanes of dust, three constellations of bright stars
// joined by faint lines, and under it two ranges of hills, their crests
// caught by the starlight, with no landmark on them, so that the copies
// round the frame read as one sky when it turns. The band, the stars and the hills all repeat every 320 by
// 200 pixels, and the near hills at the foot are as dark as the sky at
// the top, so the sky tiles when it turns.
IndexedPicture picture_night_sky() {
    auto period_x = [](double x, double k) { return kTwoPi * k * x / 320.0; };
    auto far_hill = [&](double x) {
        return 150.0 - 7.0 * dsin(period_x(x, 2) + 1.0) - 4.0 * dsin(period_x(x, 5) + 0.3) -
               1.5 * dsin(period_x(x, 13) + 2.0);
    };
    auto near_hill = [&](double x) {
        return 176.0 - 9.0 * dsin(period_x(x, 1) + 2.4) - 3.0 * dsin(period_x(x, 4) + 0.7) -
               1.0 * dsin(period_x(x, 17));
    };
    // The constellations: their stars, and the pairs joined by lines.
    struct Star {
        double x, y, size;
    };
    const std::vector<Star> stars = {// The Plough, upper left.
                                     {22, 30, 1.6},
                                     {40, 26, 1.4},
                                     {56, 32, 1.5},
                                     {70, 40, 1.8},
                                     {74, 58, 1.5},
                                     {96, 60, 1.6},
                                     {100, 42, 1.4},
                                     // The Crown, in the middle.
                                     {146, 74, 1.3},
                                     {156, 64, 1.5},
                                     {170, 60, 2.0},
                                     {184, 64, 1.5},
                                     {194, 74, 1.3},
                                     // The Hunter, right: shoulders, belt and feet.
                                     {252, 16, 1.9},
                                     {286, 20, 1.5},
                                     {262, 44, 1.4},
                                     {270, 46, 1.4},
                                     {278, 48, 1.4},
                                     {256, 74, 1.5},
                                     {290, 72, 2.0}};
    const std::vector<std::pair<int, int>> lines = {{0, 1},   {1, 2},   {2, 3},   {3, 4},   {4, 5},   {5, 6},
                                                    {6, 3},   {7, 8},   {8, 9},   {9, 10},  {10, 11}, {12, 14},
                                                    {13, 16}, {14, 15}, {15, 16}, {14, 17}, {16, 18}};
    auto scene = [&](double x, double y) -> Sample {
        const double ny = near_hill(x);
        if (y >= ny) {
            const double lit = facing(near_hill(x + 1.0) - near_hill(x - 1.0), -2.0);
            return {y < ny + 1.5 && lit > -0.2 ? rgb8(70, 96, 146) : rgb8(8, 12, 28), 4};
        }
        const double fy = far_hill(x);
        if (y >= fy) {
            const double lit = facing(far_hill(x + 1.0) - far_hill(x - 1.0), -2.0);
            Rgb c = y < fy + 2.0 && lit > -0.3 ? rgb8(110, 140, 190)
                                               : step_tone({rgb8(22, 34, 66), rgb8(30, 46, 82)}, 0.5 + lit);
            // Mist lying in the valley between the ranges.
            c = c + rgb8(40, 60, 96) * (0.6 * smoothstep(ny - 14.0, ny, y));
            return {c, 3};
        }
        // The sky, darkest at the top, with a glow along the hills.
        const double t = clamp01(y / 160.0);
        Rgb sky = gradient({{0.0, rgb8(8, 12, 30)}, {0.6, rgb8(12, 24, 56)}, {1.0, rgb8(30, 58, 96)}}, t);
        // The Milky Way: a band along the diagonal that wraps both ways,
        // clumped, with dark lanes of dust along it.
        const double s = x / 320.0 + y / 200.0 - 1.0;
        // It and the small stars fade out in the top rows, which meet the
        // dark hills at the foot when the sky tiles.
        const double top = smoothstep(0.0, 24.0, y);
        const double band = dpow(clamp01(0.5 + 0.5 * dcos(kTwoPi * s)), 8.0) * top;
        const double clump = fbm(x / 40.0, y / 40.0, 5, 8, 5, 1601u);
        const double dust = 1.0 - absd(fbm(x / 80.0 + 1.3, y / 40.0 + 0.4, 4, 4, 5, 1603u) * 2.4);
        const double lane = smoothstep(0.6, 0.95, dust) * band;
        const double glow = band * (0.55 + 0.6 * clump) * (1.0 - 0.85 * lane);
        sky = sky +
              step_tone({rgb8(0, 0, 0), rgb8(24, 40, 70), rgb8(56, 84, 128), rgb8(110, 140, 180)}, glow * 1.1) * 0.9 +
              rgb8(60, 90, 140) * (glow * 0.3);
        sky = sky + star_field(x, y, 1605u, 0.35 + 0.5 * band) * ((0.9 - 0.6 * lane) * smoothstep(0.0, 10.0, y));
        // Constellation lines, then their stars with a glint.
        for (const auto& [a, b] : lines) {
            const double ax = stars[a].x, ay = stars[a].y, bx = stars[b].x - ax, by = stars[b].y - ay;
            const double len2 = bx * bx + by * by;
            const double u = clamp01(((x - ax) * bx + (y - ay) * by) / len2);
            const double d = std::sqrt(sqr(x - ax - u * bx) + sqr(y - ay - u * by));
            if (d < 0.6 && u > 0.08 && u < 0.92) sky = mix(sky, rgb8(90, 130, 190), 0.6);
        }
        for (const Star& st : stars) {
            const double dx = x - st.x, dy = y - st.y, d = std::sqrt(dx * dx + dy * dy);
            if (d < st.size) return {rgb8(250, 250, 240), -1};
            const double glint =
                (absd(dx) < 0.6 && absd(dy) < st.size * 3.0) || (absd(dy) < 0.6 && absd(dx) < st.size * 3.0);
            if (glint) sky = mix(sky, rgb8(190, 215, 255), 0.7);
            sky = sky + rgb8(120, 160, 230) * (0.4 * dexp(-d / 3.0));
        }
        return {sky, -1};
    };
    return quantize(outlined(scene, rgb8(4, 6, 16)));
}

// Lanterns on the water, warm and tileable, seen from above: lotus
// lanterns of paper afloat on a dark pool at dusk, each two rings of
// petals round a candle, a pool of gold light on the water round it and
// slow rings spreading from it; lily pads in the dark between them. The
// lanterns sit on a lattice that wraps every 320 by 200 pixels, so the
// pool tiles when it turns.
IndexedPicture picture_lanterns() {
    constexpr int kCellsX = 5, kCellsY = 3;
    constexpr double kCellW = 64.0, kCellH = 200.0 / 3.0;
    struct Lantern {
        double x, y, half, turn;
        std::uint32_t h;
    };
    std::vector<Lantern> lanterns;
    for (int j = 0; j < kCellsY; ++j)
        for (int i = 0; i < kCellsX; ++i) {
            const std::uint32_t h = hash3(i, j, 1201u);
            lanterns.push_back({(i + 0.5 + (j % 2) * 0.5) * kCellW + ((h & 255u) / 255.0 - 0.5) * 20.0,
                                (j + 0.5) * kCellH + (((h >> 8) & 255u) / 255.0 - 0.5) * 16.0,
                                15.0 + ((h >> 16) & 7u) * 0.6, ((h >> 20) & 255u) / 255.0 * 0.8, h});
        }
    auto scene = [&](double x, double y) -> Sample {
        // The water: dark, warmed by every lantern's light and ringed.
        double warm = 0.0, rings = 0.0;
        for (const Lantern& l : lanterns) {
            const double dx = wrap_diff(x - l.x, 320.0), dy = wrap_diff(y - l.y, 200.0);
            const double r = std::sqrt(dx * dx + dy * dy);
            warm += dexp(-r / 18.0);
            rings += dexp(-r / 24.0) * smoothstep(0.75, 0.98, dcos(r * 0.3 - l.turn * 9.0)) *
                     smoothstep(l.half + 3.0, l.half + 8.0, r);
            // The lantern itself: a lotus of paper, an outer ring of eight
            // pointed petals, an inner ring between them, the candle in
            // the middle.
            if (r < l.half) {
                const int id = static_cast<int>(&l - lanterns.data()) * 40;
                if (r < l.half * 0.2) return {r < l.half * 0.12 ? rgb8(255, 255, 230) : rgb8(255, 226, 120), id};
                const double a = datan2(dy, dx) + l.turn;
                const double outer = a / kTwoPi * 8.0, inner = outer + 0.5;
                const double po = fract(outer) - 0.5, pi = fract(inner) - 0.5;
                const double lit = 0.5 + 0.5 * facing(dx, dy);
                if (r < l.half * 0.66 * (1.0 - 0.9 * absd(pi))) {
                    const int k = static_cast<int>(std::floor(inner)) & 7;
                    return {step_tone({rgb8(255, 170, 70), rgb8(255, 206, 110), rgb8(255, 236, 170)},
                                      0.3 + 0.7 * (1.0 - r / l.half) * lit + (pi < 0.0 ? 0.25 : 0.0)),
                            id + 1 + k};
                }
                if (r < l.half * (1.0 - 0.85 * absd(po))) {
                    const int k = static_cast<int>(std::floor(outer)) & 7;
                    const Rgb deep = (l.h >> 28) & 1u ? rgb8(150, 30, 30) : rgb8(170, 60, 20);
                    return {step_tone({deep, rgb8(220, 90, 40), rgb8(250, 140, 60)},
                                      0.2 + 0.8 * lit * (1.0 - 0.5 * r / l.half) + (po < 0.0 ? 0.2 : 0.0)),
                            id + 10 + k};
                }
            }
        }
        // Lily pads: round leaves with a notch, in the dark between the
        // lanterns, lit on the side towards the nearest light.
        for (const Lantern& l : lanterns) {
            const double dx = wrap_diff(x - l.x - 31.0, 320.0), dy = wrap_diff(y - l.y - 34.0, 200.0);
            const double pr = 7.0 + ((l.h >> 24) & 7u) * 0.7, r = std::sqrt(dx * dx + dy * dy);
            if (r >= pr) continue;
            const double a = datan2(dy, dx) - ((l.h >> 4) & 15u) * 0.4;
            if (absd(wrap_diff(a, kTwoPi)) < 0.3 && r > 1.0) continue;          // the notch
            const double toward = (dx * 31.0 + dy * 34.0) / (r * 46.0 + 1e-9);  // towards the lantern
            const int id = 1000 + static_cast<int>(&l - lanterns.data());
            if (r < 1.0) return {rgb8(120, 120, 40), id};
            return {
                step_tone({rgb8(24, 40, 20), rgb8(46, 66, 26), rgb8(96, 100, 36)}, 0.4 - 0.45 * toward + 0.2 * warm),
                id};
        }
        const double ripple = fbm(x / 20.0, y / 8.0, 3, 16, 25, 1205u);
        Rgb water = gradient(
            {{0.0, rgb8(12, 6, 12)}, {0.3, rgb8(40, 14, 18)}, {0.7, rgb8(140, 56, 24)}, {1.1, rgb8(240, 160, 70)}},
            warm * (0.9 + 0.2 * ripple));
        water = water + rgb8(255, 170, 80) * (rings * 0.16);
        return {water, -1};
    };
    return quantize(outlined(scene, rgb8(20, 8, 6)));
}

// The alchemist's workshop by night, cool: moonlight through an arched
// window on the left over a stone wall, a shelf of books and jars, and on
// the bench in front four vessels of glass (a round flask, a conical one,
// a tall tube and a small vial) holding liquids that glow teal, blue and
// green, their light pooled on the bench; glints on the glass from the
// upper left.
IndexedPicture picture_workshop() {
    constexpr double kBench = 150.0;
    struct Vessel {
        double cx;
        Rgb liquid;
        int id;
    };
    const Vessel round_flask{112.0, rgb8(60, 210, 190), 20}, cone{198.0, rgb8(80, 130, 240), 30},
        tube{258.0, rgb8(130, 230, 120), 40}, vial{58.0, rgb8(90, 190, 240), 50};
    // The shape of each vessel: inside (glass), its wall, and the level of
    // its liquid.
    auto round_shape = [&](double x, double y, double& level) {
        level = 116.0;
        const double r = std::sqrt(sqr(x - round_flask.cx) + sqr(y - 122.0));
        if (r < 27.0) return r;
        if (absd(x - round_flask.cx) < 7.0 && y > 68.0 && y < 100.0) return 27.0 - (7.0 - absd(x - round_flask.cx));
        if (absd(x - round_flask.cx) < 9.0 && y > 64.0 && y <= 68.0) return 25.0;
        return 1e9;
    };
    auto cone_shape = [&](double x, double y, double& level) {
        level = 124.0;
        const double t = (kBench - y) / 54.0;  // 0 at the foot, 1 at the shoulder
        if (t >= 0.0 && t <= 1.0) {
            const double half = 30.0 - 23.0 * t, d = half - absd(x - cone.cx);
            if (d > 0.0) return 27.0 - std::min(d, kBench - 1.0 - y + 2.0);
        }
        if (absd(x - cone.cx) < 7.0 && y > 74.0 && y < 96.5) return 27.0 - (7.0 - absd(x - cone.cx));
        if (absd(x - cone.cx) < 9.0 && y > 70.0 && y <= 74.0) return 25.0;
        return 1e9;
    };
    auto tube_shape = [&](double x, double y, double& level) {
        level = 92.0;
        const double dx = absd(x - tube.cx);
        if (y > 56.0 && y < kBench - 7.0 && dx < 7.0) return 27.0 - (7.0 - dx);
        const double r = std::sqrt(sqr(x - tube.cx) + sqr(y - (kBench - 7.0)));
        if (y >= kBench - 7.0 && r < 7.0) return 27.0 - (7.0 - r);
        if (dx < 9.0 && y > 52.0 && y <= 56.0) return 25.0;
        return 1e9;
    };
    auto vial_shape = [&](double x, double y, double& level) {
        level = 132.0;
        const double dx = absd(x - vial.cx);
        if (y > 118.0 && y < kBench && dx < 8.0) return 27.0 - std::min(8.0 - dx, kBench - y);
        if (dx < 4.0 && y > 108.0 && y <= 118.0) return 27.0 - (4.0 - dx);
        if (dx < 5.0 && y > 104.0 && y <= 108.0) return 25.0;
        return 1e9;
    };
    auto glow_at = [&](double x, double y) {
        Rgb g{0, 0, 0};
        for (const auto& [vx, vy, col] :
             {std::tuple{round_flask.cx, 126.0, round_flask.liquid}, std::tuple{cone.cx, 136.0, cone.liquid},
              std::tuple{tube.cx, 120.0, tube.liquid}, std::tuple{vial.cx, 140.0, vial.liquid}}) {
            const double r = std::sqrt(sqr(x - vx) + sqr((y - vy) * 1.4));
            g = g + col * (0.5 * dexp(-r / 30.0));
        }
        return g;
    };
    auto scene = [&](double x, double y) -> Sample {
        // The vessels, nearest first.
        double level = 0.0, wall = 1e9;
        const Vessel* hit = nullptr;
        for (const Vessel* v : {&vial, &round_flask, &cone, &tube}) {
            double lv = 0.0;
            const double w = v == &vial          ? vial_shape(x, y, lv)
                             : v == &round_flask ? round_shape(x, y, lv)
                             : v == &cone        ? cone_shape(x, y, lv)
                                                 : tube_shape(x, y, lv);
            if (w < 1e9) {
                hit = v;
                wall = w;
                level = lv;
                break;
            }
        }
        if (hit != nullptr) {
            const double rel = (x - hit->cx) / 30.0;
            // The glints: a long one down the upper left of the glass, a
            // dot beside it.
            if (wall > 24.6) return {rgb8(200, 230, 240), hit->id};  // the rim of the glass
            if (rel < -0.3 && rel > -0.37 && y < level + 12.0 && y > level - 26.0 && hit != &tube && hit != &vial)
                return {rgb8(235, 250, 255), hit->id};
            if (y >= level) {
                const double depth = (y - level) / 30.0;
                // Bubbles rising through the liquid.
                const double bx = fract(x / 6.0), by = fract((y + 3.0 * dsin(x * 0.9)) / 7.0);
                const bool bubble =
                    (hash3(static_cast<int>(x / 6.0), static_cast<int>((y + 3.0 * dsin(x * 0.9)) / 7.0), hit->id) &
                     3u) == 0 &&
                    sqr(bx - 0.5) + sqr(by - 0.5) < 0.1;
                if (bubble) return {mix(hit->liquid, Rgb{1, 1, 1}, 0.6), hit->id + 1};
                if (y < level + 1.5) return {mix(hit->liquid, Rgb{1, 1, 1}, 0.5), hit->id + 1};
                return {
                    step_tone({hit->liquid * 0.45, hit->liquid * 0.7, hit->liquid, mix(hit->liquid, Rgb{1, 1, 1}, 0.3)},
                              0.95 - depth * 0.8 - rel * 0.3),
                    hit->id + 1};
            }
            // Empty glass: the wall behind, cooler and a little brighter.
            return {mix(rgb8(40, 60, 90), rgb8(120, 170, 200), 0.24 - rel * 0.18) + hit->liquid * 0.12, hit->id + 2};
        }
        // The bench: its lit top edge, then planks.
        if (y >= kBench) {
            const Rgb glow = glow_at(x, y);
            if (y < kBench + 5.0) return {(y < kBench + 1.5 ? rgb8(120, 100, 90) : rgb8(70, 56, 56)) + glow * 1.6, 4};
            const double grain = fbm(x / 40.0, y / 3.0, 3, 1 << 20, 1 << 20, 1501u);
            const bool joint = fract(x / 64.0 + 0.3) < 0.02;
            return {joint ? rgb8(14, 10, 16)
                          : step_tone({rgb8(28, 22, 30), rgb8(40, 32, 40), rgb8(54, 44, 52)}, 0.5 + grain * 0.8) +
                                glow * 0.8,
                    -1};
        }
        // The shelf, high on the right, with books and jars on it.
        if (x > 140.0 && y >= 40.0 && y < 45.0) return {y < 41.5 ? rgb8(110, 88, 76) : rgb8(60, 44, 42), 5};
        if (x > 146.0 && y < 40.0) {
            const int slot = static_cast<int>(std::floor((x - 146.0) / 9.0));
            const std::uint32_t h = hash3(slot, 1, 1503u);
            const double left = 146.0 + slot * 9.0, u = x - left;
            if ((h & 7u) == 0) {
                // A jar: a rounded body with a stopper.
                const double r = std::sqrt(sqr(u - 4.5) + sqr(y - 33.0));
                if (r < 6.0 && y > 28.0)
                    return {r > 4.6 || u < 2.5 ? rgb8(120, 160, 180) : rgb8(50, 80, 100), 200 + slot};
                if (absd(u - 4.5) < 2.0 && y > 24.0 && y <= 28.0) return {rgb8(90, 60, 50), 200 + slot};
            } else {
                const double top = 40.0 - 16.0 - ((h >> 3) & 7u);
                if (u > 0.5 && u < 8.5 && y >= top) {
                    const Rgb cover =
                        step_tone({rgb8(40, 50, 90), rgb8(30, 70, 80), rgb8(90, 40, 50), rgb8(70, 64, 40)},
                                  ((h >> 8) & 255u) / 256.0);
                    const bool band = absd(y - top - 4.0) < 0.8 || absd(y - 36.0) < 0.8;
                    return {band ? rgb8(170, 150, 90) : (u < 2.0 ? cover * 1.5 : cover), 100 + slot};
                }
            }
        }
        // The window: an arch of night sky in a stone frame, split by a
        // mullion and a transom, a crescent moon in it.
        const double wx = x - 46.0, wy = y - 50.0;
        const bool in_arch = absd(wx) < 26.0 && y < 116.0 && (wy > 0.0 || wx * wx + wy * wy < 26.0 * 26.0);
        const bool in_frame = absd(wx) < 31.0 && y < 121.0 && (wy > 0.0 || wx * wx + wy * wy < 31.0 * 31.0);
        if (in_arch) {
            if (absd(wx) < 1.5 || absd(y - 78.0) < 1.5) return {rgb8(40, 50, 70), 2};
            const double mr = std::sqrt(sqr(x - 34.0) + sqr(y - 44.0)), cut = std::sqrt(sqr(x - 30.0) + sqr(y - 41.0));
            if (mr < 8.0 && cut > 7.0) return {rgb8(240, 244, 225), 3};
            Rgb sky = gradient({{0.0, rgb8(10, 20, 50)}, {1.0, rgb8(40, 70, 120)}}, clamp01((y - 24.0) / 92.0));
            return {sky + star_field(x, y, 1505u, 0.35) * 0.8, 6};
        }
        if (in_frame) {
            const double lit = facing(wx, std::min(wy, 0.0));
            return {lit > 0.0 ? rgb8(120, 140, 170) : rgb8(60, 72, 96), 1};
        }
        // The wall: courses of stone, lit from the window, joints dark.
        const double row = std::floor(y / 16.0);
        const double bx = x / 30.0 + (static_cast<int>(row) % 2) * 0.5;
        const double fu = fract(bx) * 30.0, fv = fract(y / 16.0) * 16.0;
        if (fu < 1.2 || fv < 1.2) return {rgb8(12, 14, 24) + glow_at(x, y) * 0.3, -1};
        const std::uint32_t h = hash3(static_cast<int>(std::floor(bx)), static_cast<int>(row), 1507u);
        const double moon = dexp(-std::sqrt(sqr(x - 46.0) + sqr(y - 140.0)) / 110.0);
        const double edge = (fu < 3.0 || fv < 3.0) ? 0.25 : (fu > 28.0 || fv > 14.5 ? -0.25 : 0.0);
        const double tone = 0.05 + 0.6 * moon + edge + ((h & 255u) / 255.0 - 0.5) * 0.2 +
                            0.1 * fbm(x / 6.0, y / 6.0, 2, 1 << 20, 1 << 20, 1509u);
        return {step_tone({rgb8(22, 28, 44), rgb8(34, 42, 62), rgb8(50, 60, 84), rgb8(72, 84, 110)}, tone) +
                    glow_at(x, y) * 0.6,
                -1};
    };
    return quantize(outlined(scene, rgb8(6, 8, 16)));
}

}  // namespace brimvale::data
