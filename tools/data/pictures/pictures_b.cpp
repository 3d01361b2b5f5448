// Crystals, clouds, ringed planet (the picture numbers are given
// in pictures.cpp).
#include <algorithm>

#include "tools/data/pictures/generators.h"

namespace brimvale::data {

// Crystals: a cluster of ice shards fanning up from a glowing base in
// the lower middle, the near ones large and bright, in front of a wall of
// small faceted crystals that fades into blue haze behind them.
IndexedPicture picture_crystals() {
    const int gx = 16, gy = 10;  // 20-pixel cells for the wall behind
    auto site = [&](int i, int j, double& sx, double& sy, std::uint32_t& h) {
        int wi = ((i % gx) + gx) % gx, wj = ((j % gy) + gy) % gy;
        h = hash3(wi, wj, 91u);
        sx = i * 20.0 + 3 + (h & 1023u) / 1024.0 * 14.0;
        sy = j * 20.0 + 3 + ((h >> 10) & 1023u) / 1024.0 * 14.0;
    };
    const Vec3 light = normalize({-0.6, -0.5, 0.7});
    struct Shard {
        double angle;   // from straight up, radians, positive to the right
        double length;  // pixels from the base to the tip
        double width;   // half width
        double depth;   // smaller is nearer
    };
    const double base_x = 164.0, base_y = 168.0;
    std::vector<Shard> shards;
    Random rng(19);
    for (int k = 0; k < 11; ++k) {
        const double spread = (k - 5) / 5.0;  // -1 .. 1 across the fan
        const double centre = 1.0 - absd(spread);
        shards.push_back({spread * 1.15 + rng.range(-0.08, 0.08), 60.0 + 90.0 * centre + rng.range(-10, 10),
                          9.0 + 9.0 * centre + rng.range(-2, 2), rng.range(0.0, 1.0) - centre * 0.6});
    }
    RgbFrame frame = render(3, [&](double x, double y) {
        // The wall: Voronoi facets, dimmed and hazed with distance.
        const NearestSites near_site = nearest_sites(x, y, 20.0, site);
        const double d1 = near_site.d1, d2 = near_site.d2, s1x = near_site.x1, s1y = near_site.y1;
        const std::uint32_t h1 = near_site.h1;
        double seam = (d2 - d1) * 0.5;
        double fx = (x - s1x) / (d1 + 1e-9), fy = (y - s1y) / (d1 + 1e-9);
        Vec3 wn = normalize({fx * 0.8, fy * 0.8, 1.0});
        double hue = ((h1 >> 20) & 255u) / 255.0;
        Rgb wall = gradient({{0.0, rgb8(60, 150, 200)}, {0.5, rgb8(40, 80, 160)}, {1.0, rgb8(90, 190, 200)}}, hue);
        wall = wall * (0.15 + 0.5 * std::max(0.0, dot(wn, light)));
        wall = mix(wall, rgb8(4, 8, 20), 1.0 - smoothstep(0.4, 1.4, seam));
        const double bx = x - base_x, by = y - base_y;
        const double rb = std::sqrt(bx * bx + by * by);
        // Haze: brighter round the base, so the eye goes there.
        wall = mix(wall, rgb8(20, 50, 80), 0.5) * (0.55 + 0.6 * dexp(-rb / 120.0));
        Rgb c = wall;
        // The shards: the nearest one that covers the pixel.
        double best = 1e9;
        for (const Shard& s : shards) {
            const double ux = dsin(s.angle), uy = -dcos(s.angle);  // along the shard, upwards
            const double along = bx * ux + by * uy;
            const double across = bx * -uy + by * ux;
            if (along < -4.0 || along > s.length) continue;
            const double taper = s.length - along < 1.6 * s.width ? (s.length - along) / 1.6 : s.width;
            if (absd(across) > taper || s.depth >= best) continue;
            best = s.depth;
            // Three long facets, the middle one facing the viewer; the tip
            // leans forward.
            const double side = across / (taper + 1e-9);
            const double tilt = s.length - along < 1.6 * s.width ? 0.5 : 0.0;
            Vec3 local = side < -0.33 ? Vec3{-0.75, 0.0, 0.66} : side > 0.33 ? Vec3{0.75, 0.0, 0.66} : Vec3{0, 0, 1};
            local = normalize({local.x, local.y - tilt, local.z});
            // Into screen space: x across the shard, y along it.
            Vec3 n{local.x * -uy + local.y * ux, local.x * ux + local.y * uy, local.z};
            double diff = std::max(0.0, dot(n, light));
            Vec3 hv = normalize(light + Vec3{0, 0, 1});
            double spec = dpow(std::max(0.0, dot(n, hv)), 24.0);
            double edge = smoothstep(0.85, 1.0, absd(side)) + (absd(absd(side) - 0.33) < 0.04 ? 0.5 : 0.0);
            double inner = dexp(-along / 50.0);  // the base's light runs up inside
            const double near = 1.0 - s.depth * 0.5;
            Rgb ice = mix(rgb8(40, 120, 190), rgb8(150, 235, 255), diff);
            Rgb col = ice * (0.35 + 0.75 * diff) * near + Rgb{1, 1, 1} * (spec * 0.7) +
                      rgb8(255, 200, 120) * (inner * 0.55) + rgb8(200, 250, 255) * (edge * 0.35);
            c = col;
        }
        // The glowing base.
        c = c + rgb8(255, 210, 140) * (dexp(-sqr(rb / 16.0)) * 1.1 + dexp(-rb / 30.0) * 0.25);
        return c;
    });
    return quantize(frame);
}

// A cloudscape: a perspective layer of lit cumulus under a warm
// evening sky.
IndexedPicture picture_clouds() {
    const double horizon = 150.0;
    RgbFrame frame = render(3, [&](double x, double y) {
        double t = clamp01((horizon - y) / horizon);
        Rgb sky = gradient({{0.0, rgb8(255, 205, 150)}, {0.25, rgb8(150, 180, 220)}, {1.0, rgb8(40, 80, 160)}}, t);
        double sx = (x - 230) / 200.0, sy = (y - 118) / 200.0;
        double sun = dexp(-std::sqrt(sx * sx + sy * sy) * 7.0);
        sky = sky + rgb8(255, 220, 170) * (sun * 0.7);
        if (y >= horizon) {
            // Sea below the horizon, darker towards the viewer, with glitter under the sun.
            double d = (y - horizon) / (200 - horizon);
            Rgb sea = mix(rgb8(120, 120, 150), rgb8(20, 35, 70), std::sqrt(d));
            double glint = gradient_noise(x / 3.0, (y - horizon) * (y - horizon) / 6.0, 1 << 20, 1 << 20, 5u);
            sea = sea + rgb8(255, 220, 160) * (clamp01(glint * 2.0) * dexp(-sqr((x - 230) / 40.0)) * 0.8);
            return sea;
        }
        // Cloud plane above the eye: distance grows towards the horizon.
        double dist = 60.0 / (horizon - y + 6.0);
        double u = (x - 160.0) / 160.0 * dist * 2.2, v = dist * 3.0;
        auto density = [&](double uu, double vv) {
            double n = fbm(uu, vv, 7, 1 << 20, 1 << 20, 131u, 0.52);
            return clamp01((n + 0.05) * 1.8);
        };
        double dns = density(u, v);
        double lit = density(u + 0.06, v + 0.12 * dist * 0.2);
        double shade = clamp01(0.6 + (dns - lit) * 4.0);
        Rgb cloud_dark = rgb8(90, 95, 130), cloud_light = rgb8(255, 245, 235);
        Rgb cloud = mix(cloud_dark, cloud_light, shade);
        cloud = mix(cloud, rgb8(255, 190, 150), (1.0 - t) * 0.5);
        double alpha = smoothstep(0.05, 0.45, dns) * smoothstep(0.0, 0.1, t + 0.02);
        Rgb c = mix(sky, cloud, alpha);
        // Haze towards the horizon.
        return mix(c, rgb8(255, 215, 180), dexp(-(horizon - y) / 12.0) * 0.8);
    });
    return quantize(frame);
}

// A ringed planet against the stars: banded gas giant, ring shadow on
// the disc and the planet's shadow across the rings.
// The bands are broad and soft, so the zoom that opens its hold shows
// smooth colour rather than coarse blocks of fine detail.
IndexedPicture picture_planet() {
    const Vec3 centre{0.0, 0.0, 0.0};
    const double radius = 1.0;
    const Vec3 ring_n = normalize({0.15, 1.0, -0.35});
    const Vec3 sun = normalize({-1.0, 0.35, -0.55});
    // Seen from far off through a long lens, so that perspective does not
    // swell the near side of the ring and push it off the planet's centre.
    const Vec3 eye{0.0, 0.7, -8.4};
    auto ring_colour = [&](double rr, double& alpha) {
        alpha = 0.0;
        if (rr < 1.3 || rr > 2.25) return Rgb{0, 0, 0};
        double band = 0.5 + 0.5 * gradient_noise(rr * 16.0, 0.5, 1 << 20, 1 << 20, 301u) * 1.4;
        alpha = clamp01(band) * smoothstep(1.3, 1.36, rr) * (1.0 - smoothstep(2.18, 2.25, rr));
        if (rr > 1.82 && rr < 1.88) alpha *= 0.15;  // a gap
        return mix(rgb8(200, 170, 130), rgb8(240, 225, 200), clamp01(band));
    };
    RgbFrame frame = render(3, [&](double x, double y) {
        Vec3 d = normalize(Vec3{(x - 172.0) / 430.0, (86.0 - y) / 430.0, 1.0});
        Rgb c = star_field(x, y, 307u, 0.35) * 0.8 + rgb8(6, 4, 16);
        // Planet.
        Vec3 oc = eye - centre;
        double b = dot(oc, d), cc = dot(oc, oc) - radius * radius;
        double disc = b * b - cc;
        double t_planet = disc > 0 ? -b - std::sqrt(disc) : 1e30;
        // Ring plane.
        double denom = dot(d, ring_n);
        double t_ring = absd(denom) > 1e-9 ? -dot(eye - centre, ring_n) / denom : -1;
        auto shade_planet = [&](double tp) {
            Vec3 p = eye + d * tp;
            Vec3 n = normalize(p - centre);
            double lat = dot(n, ring_n);
            double bands = fbm(lat * 5.0, n.x * 0.6 + n.z * 0.3, 3, 1 << 20, 1 << 20, 311u, 0.4);
            Rgb base = gradient({{-1.0, rgb8(120, 70, 40)},
                                 {-0.3, rgb8(210, 150, 90)},
                                 {0.2, rgb8(240, 220, 180)},
                                 {0.6, rgb8(180, 100, 60)},
                                 {1.0, rgb8(90, 50, 40)}},
                                bands + lat * 0.3);
            double diff = std::max(0.0, dot(n, sun));
            // Shadow of the rings on the planet.
            double ts = -dot(p - centre, ring_n) / dot(sun, ring_n);
            if (ts > 0) {
                Vec3 q = p + sun * ts;
                double a;
                ring_colour(length(q - centre), a);
                diff *= 1.0 - a * 0.85;
            }
            double limb = dpow(clamp01(-dot(n, d)), 0.4);
            return base * (0.03 + diff * 1.05) * limb +
                   rgb8(80, 120, 255) * (dpow(1.0 - clamp01(-dot(n, d)), 3.0) * diff * 0.6);
        };
        Rgb planet_c = t_planet < 1e30 ? shade_planet(t_planet) : Rgb{0, 0, 0};
        double edge = disc > 0 ? std::sqrt(disc) : 0.0;
        double planet_a = t_planet < 1e30 ? smoothstep(0.0, 0.012, edge) : 0.0;
        auto ring_over = [&](Rgb under) {
            if (t_ring <= 0) return under;
            Vec3 p = eye + d * t_ring;
            double a;
            Rgb rc = ring_colour(length(p - centre), a);
            if (a <= 0.0) return under;
            // Planet shadow on the ring.
            Vec3 op = p - centre;
            const double bb = dot(op, sun);
            // How far the ray towards the sun passes from the planet's
            // centre: inside its radius the ring is in shadow, with a
            // narrow soft edge.
            const double miss = bb < 0.0 ? std::sqrt(std::max(0.0, dot(op, op) - bb * bb)) : 2.0 * radius;
            const double shade = smoothstep(radius - 0.04, radius + 0.04, miss);
            // The rings are lit on their sunward face; the planet's shadow
            // dims them without cutting them away.
            double lightv = mix(0.16, 0.9 + 0.3 * absd(dot(sun, ring_n)), shade);
            return mix(under, rc * lightv, a);
        };
        if (t_ring > 0 && t_ring < t_planet) {
            c = mix(c, planet_c, planet_a);
            c = ring_over(c);
        } else {
            c = ring_over(c);
            c = mix(c, planet_c, planet_a);
        }
        return c;
    });
    return quantize(frame);
}

}  // namespace brimvale::data
