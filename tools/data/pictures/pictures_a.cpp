// Title card, landscape, torus knot (the picture numbers are given in pictures.cpp).
#include <algorithm>

#include "tools/data/pictures/font.h"
#include "tools/data/pictures/generators.h"

namespace brimvale::data {

// The title card. A tileable backdrop of soft violet clouds and a fine
// grid, with the chrome "BRIMVALE" logo and a tagline well inside the
// frame, so the card tiles when it is rotated.
IndexedPicture picture_title_card() {
    const double unit = 6.6;
    const double logo_w = StrokeText::width_units("BRIMVALE", 1.6) * unit;
    StrokeText logo("BRIMVALE", (320 - logo_w) / 2 + 4, 52, unit, 1.6, 0.12);
    const double tag_unit = 1.7;
    const char* tag = "A JOURNEY IN 256 COLOURS";
    const double tag_w = StrokeText::width_units(tag, 1.8) * tag_unit;
    StrokeText tagline(tag, (320 - tag_w) / 2, 132, tag_unit, 1.8);
    const double half = unit * 0.62;
    RgbFrame frame = render(3, [&](double x, double y) {
        // Backdrop: periodic clouds in indigo and magenta.
        double u = x / 40.0, v = y / 40.0;
        double n = fbm(u, v, 5, 8, 5, 11u);
        double m = fbm(u + 3.1, v + 1.7, 4, 8, 5, 23u);
        Rgb bg = gradient(
            {{-1.0, rgb8(6, 4, 22)}, {0.0, rgb8(22, 10, 52)}, {0.6, rgb8(70, 24, 96)}, {1.0, rgb8(140, 60, 140)}}, n);
        bg = mix(bg, rgb8(10, 40, 80), clamp01(m * 0.8 + 0.2) * 0.5);
        // Fine glowing grid, 20-pixel cells, tileable.
        double gx = absd(fract(x / 20.0) - 0.5) * 20.0, gy = absd(fract(y / 20.0) - 0.5) * 20.0;
        double line = std::max(smoothstep(9.2, 10.0, gx), smoothstep(9.2, 10.0, gy));
        bg = bg + rgb8(40, 20, 70) * (line * 0.35);
        // Horizontal light band behind the logo (fades out well inside).
        double band = dexp(-sqr((y - 72) / 34.0)) * smoothstep(0, 60, x) * smoothstep(320, 260, x);
        bg = bg + rgb8(90, 40, 120) * (band * 0.55);

        // Logo: drop shadow, glow, dark rim, chrome face.
        double d = logo.distance(x, y) - half;
        double ds = logo.distance(x - 4, y - 4) - half;
        Rgb c = bg * (1.0 - 0.6 * (1.0 - smoothstep(-1.0, 5.0, ds)));
        c = c + rgb8(255, 80, 200) * (0.55 * dexp(-std::max(d, 0.0) / 7.0));
        double rim = 1.0 - smoothstep(1.2, 2.2, d);
        c = mix(c, rgb8(10, 4, 30), rim);
        double face = 1.0 - smoothstep(-0.5, 0.5, d);
        if (face > 0.0) {
            double t = (y - logo.top() + half) / (logo.bottom() - logo.top() + 2 * half);
            Rgb chrome = gradient({{0.0, rgb8(250, 250, 255)},
                                   {0.38, rgb8(120, 180, 255)},
                                   {0.50, rgb8(20, 30, 110)},
                                   {0.53, rgb8(150, 40, 90)},
                                   {0.75, rgb8(255, 150, 50)},
                                   {1.0, rgb8(255, 245, 170)}},
                                  t);
            // Bevel highlight along the upper edge of each stroke.
            double dup = logo.distance(x + 0.8, y + 1.2) - half;
            chrome = chrome + Rgb{1, 1, 1} * (0.35 * clamp01((dup - d) * 0.8));
            c = mix(c, chrome, face);
        }
        // Tagline with a soft cyan glow.
        double dt = tagline.distance(x, y) - 0.9;
        c = c + rgb8(40, 200, 255) * (0.35 * dexp(-std::max(dt, 0.0) / 2.5));
        c = mix(c, rgb8(230, 250, 255), 1.0 - smoothstep(-0.5, 0.5, dt));
        // Thin rules above and below the tagline.
        for (double ry : {124.0, 152.0}) {
            double fadex = smoothstep(60, 110, x) * smoothstep(260, 210, x);
            double l = (1.0 - smoothstep(0.3, 1.0, absd(y - ry))) * fadex;
            c = mix(c, rgb8(255, 120, 220), l * 0.8);
        }
        return c;
    });
    return quantize(frame);
}

// A fractal landscape at sunset, drawn column by column at twice the
// resolution (nearest terrain first) and averaged down.
IndexedPicture picture_landscape() {
    const int W = 640, H = 400;
    std::vector<Rgb> hi(W * H);
    const double horizon = 0.42 * H;
    const double cam_h = 1.6;
    const double water = 0.0;
    const Vec3 sun_dir = normalize({0.25, 0.06, 1.0});
    // Mountains grow with distance: low islands near the shore, high
    // ridges towards the horizon.
    auto height = [](double x, double z) {
        double n = fbm(x * 0.045, z * 0.045, 8, 1 << 20, 1 << 20, 501u, 0.5);
        double ridge = 1.0 - absd(fbm(x * 0.02 + 7, z * 0.02, 6, 1 << 20, 1 << 20, 777u));
        return (ridge * ridge * 1.1 + n * 0.55 - 0.55 - 0.5 * dexp(-z / 25.0)) * (1.2 + z * 0.22);
    };
    const double sun_x = 0.62 * W;
    // The sky, with or without the sun itself: the water mirrors only the
    // sky's colours, and the sun's light on it is the streak below.
    auto sky = [&](double sy, double sx, bool with_sun) {
        double t = clamp01((horizon - sy) / horizon);
        Rgb c = gradient({{0.0, rgb8(255, 175, 70)},
                          {0.12, rgb8(250, 120, 60)},
                          {0.35, rgb8(190, 80, 70)},
                          {0.7, rgb8(50, 45, 100)},
                          {1.0, rgb8(10, 14, 48)}},
                         t);
        double dx = (sx - sun_x) / H, dy = (sy - (horizon - 0.16 * H)) / H;
        double r = std::sqrt(dx * dx + dy * dy);
        if (with_sun) {
            c = c + rgb8(255, 200, 120) * (0.7 * dexp(-r * 9.0));
            c = mix(c, rgb8(255, 245, 200), 1.0 - smoothstep(0.045, 0.05, r));
        }
        // Streaks of thin cloud across the sun.
        double cl = fbm(sx / W * 3.0, sy / H * 20.0, 4, 1 << 20, 1 << 20, 9u);
        c = mix(c, rgb8(110, 50, 60), clamp01(cl * 1.2 - 0.3) * t * 0.8 + clamp01(cl - 0.4) * 0.3);
        return c;
    };
    for (int sx = 0; sx < W; ++sx) {
        for (int sy = 0; sy < H; ++sy) hi[sy * W + sx] = sky(sy, sx, true);
        double ray_x = (sx - W / 2.0) / (H * 0.9);
        int ybuf = H;
        double z = 1.0;
        while (z < 160.0 && ybuf > 0) {
            double wx = ray_x * z;
            double h = height(wx, z);
            bool is_water = h < water;
            double hh = is_water ? water : h;
            double fy = horizon + (cam_h - hh) / z * (H * 0.9);
            int y = static_cast<int>(std::floor(fy));
            if (y < ybuf) {
                Rgb col;
                double fog = smoothstep(3.0, 150.0, z);
                if (is_water) {
                    // Water reflects the sky mirrored about the horizon, with
                    // ripples; under the sun a streak of broken glitter runs
                    // from the horizon towards the viewer, widening as it comes.
                    double ripple = gradient_noise(wx * 4.0, z * 9.0, 1 << 20, 1 << 20, 3u) * 6.0;
                    double mirror = clampd(2 * horizon - (fy + ripple), 0, horizon);
                    col = sky(mirror, sx, false) * 0.75 + rgb8(10, 10, 40) * 0.25;
                    double below = clampd((fy - horizon) / H, 0.0, 1.0);
                    double across = (sx - sun_x) / H / (0.012 + below * 0.22);
                    double glitter = smoothstep(-0.1, 0.45, gradient_noise(wx * 2.5, z * 16.0, 1 << 20, 1 << 20, 5u));
                    double streak = dexp(-across * across) * (0.25 + 0.95 * glitter) * (1.0 - 0.6 * below);
                    col = col + rgb8(255, 205, 130) * streak;
                } else {
                    double e = 0.04 + z * 0.004;
                    double nx = height(wx + e, z) - height(wx - e, z);
                    double nz = height(wx, z + e) - height(wx, z - e);
                    Vec3 n = normalize({-nx, 2 * e, -nz});
                    double diff = std::max(0.0, dot(n, sun_dir) * 1.4 + 0.15);
                    // Rock in strata of dark and ochre bands that follow the
                    // height, broken by noise; low ground keeps some green.
                    double band = 0.5 + 0.5 * dsin(h * 2.6 + fbm(wx * 0.25, z * 0.25, 3, 1 << 20, 1 << 20, 611u) * 5.0);
                    Rgb rock = mix(mix(rgb8(50, 42, 46), rgb8(150, 100, 66), band * 0.7 + clamp01(h * 0.05) * 0.3),
                                   rgb8(90, 70, 60), 0.25);
                    Rgb grass = rgb8(46, 58, 32);
                    Rgb base = mix(grass, rock, smoothstep(0.2, 2.5, h));
                    // Backlit by the low sun: warm rims on the slopes that face it,
                    // violet sky light on the rest.
                    Rgb skylight = rgb8(90, 100, 150) * (0.35 + 0.35 * clamp01(n.y));
                    col = base * (skylight + rgb8(255, 170, 120) * (diff * 1.1)) * 1.5;
                }
                col = mix(col, rgb8(210, 120, 95), fog * 0.8);
                for (int yy = std::max(y, 0); yy < ybuf; ++yy) hi[yy * W + sx] = col;
                ybuf = std::max(y, 0);
            }
            z += 0.01 + z * 0.004;
        }
    }
    return quantize(downsample_2x(hi));
}

Rgb star_field(double x, double y, std::uint32_t seed, double density) {
    Rgb sum{0, 0, 0};
    int cx = static_cast<int>(std::floor(x / 10.0)), cy = static_cast<int>(std::floor(y / 10.0));
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            int gx = cx + i, gy = cy + j;
            int wx = ((gx % 32) + 32) % 32, wy = ((gy % 20) + 20) % 20;
            std::uint32_t h = hash3(wx, wy, seed);
            if ((h & 1023u) > density * 1024) continue;
            double px = gx * 10.0 + ((h >> 10) & 255u) / 256.0 * 10.0;
            double py = gy * 10.0 + ((h >> 18) & 255u) / 256.0 * 10.0;
            double b = ((h >> 26) & 63u) / 63.0;
            b = b * b * b;
            double d2 = sqr(x - px) + sqr(y - py);
            double size = 0.3 + b * 0.8;
            double glow = dexp(-d2 / (2 * size * size)) * (0.3 + b * 1.5);
            if (b > 0.5) {
                double sp = dexp(-absd(x - px) * 0.7) * dexp(-sqr(y - py) * 3.0) +
                            dexp(-absd(y - py) * 0.7) * dexp(-sqr(x - px) * 3.0);
                glow += sp * (b - 0.5) * 0.8;
            }
            Rgb tint = (h & 0x10000u) ? rgb8(200, 220, 255) : rgb8(255, 235, 210);
            sum = sum + tint * glow;
        }
    }
    return sum;
}

// A (3, 5) torus knot swept as a striped glossy tube, drawn as a dense
// chain of depth-buffered spheres at twice the resolution.
IndexedPicture picture_knot() {
    const int W = 640, H = 400;
    std::vector<double> depth(W * H, 1e30);
    std::vector<Rgb> hi(W * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            double dx = (x - W / 2.0) / H, dy = (y - H / 2.0) / H;
            double r = std::sqrt(dx * dx + dy * dy);
            hi[y * W + x] = mix(rgb8(16, 36, 70), rgb8(2, 4, 14), smoothstep(0.0, 0.9, r));
        }
    }
    const int p = 3, q = 5;
    const int samples = 6000;
    const double tube = 0.16;
    const Vec3 light = normalize({-0.5, -0.7, -0.6});
    // Tilt the knot towards the viewer.
    const double tilt = 0.55, ct = dcos(tilt), st = dsin(tilt);
    for (int i = 0; i < samples; ++i) {
        double t = kTwoPi * i / samples;
        double r = 1.0 + 0.42 * dcos(q * t);
        Vec3 c{r * dcos(p * t), r * dsin(p * t), 0.42 * dsin(q * t)};
        c = {c.x, c.y * ct - c.z * st, c.y * st + c.z * ct};
        double zc = c.z + 4.2;
        double scale = H * 1.05 / zc;
        double px = W / 2.0 + c.x * scale, py = H / 2.0 + c.y * scale;
        double pr = tube * scale;
        int x0 = std::max(0, static_cast<int>(px - pr - 1)), x1 = std::min(W - 1, static_cast<int>(px + pr + 1));
        int y0 = std::max(0, static_cast<int>(py - pr - 1)), y1 = std::min(H - 1, static_cast<int>(py + pr + 1));
        double stripe = 0.5 + 0.5 * dcos(t * 60.0);
        Rgb base = mix(rgb8(20, 190, 210), rgb8(250, 190, 60), smoothstep(0.35, 0.65, stripe));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                double ux = (x + 0.5 - px) / pr, uy = (y + 0.5 - py) / pr;
                double d2 = ux * ux + uy * uy;
                if (d2 >= 1.0) continue;
                double uz = -std::sqrt(1.0 - d2);
                double z = zc + uz * tube;
                if (z >= depth[y * W + x]) continue;
                depth[y * W + x] = z;
                Vec3 n{ux, uy, uz};
                double diff = std::max(0.0, dot(n, light));
                Vec3 h = normalize(light + Vec3{0, 0, -1});
                double spec = dpow(std::max(0.0, dot(n, h)), 40.0);
                double rim = dpow(1.0 - absd(uz), 3.0);
                Rgb col = base * (0.15 + 0.9 * diff) + Rgb{1, 1, 1} * (spec * 0.8) + rgb8(80, 200, 255) * (rim * 0.4);
                // Depth cue: the far side of the knot is dimmer.
                col = col * (1.15 - (z - 3.6) * 0.45);
                hi[y * W + x] = col;
            }
        }
    }
    return quantize(downsample_2x(hi));
}

}  // namespace brimvale::data
