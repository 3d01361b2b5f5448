// Self-contained maths for the picture generators. Everything here uses
// only + - * /, sqrt and exact operations (floor, frexp, ldexp), so the
// generated pictures are the same bit for bit on every machine and
// compiler (built with -ffp-contract=off); no maths-library
// transcendental is ever called.
#pragma once

#include <cmath>
#include <cstdint>

#include "tools/data/sine_series.h"

namespace brimvale::data {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 6.28318530717958647692;
inline constexpr double kLn2 = 0.69314718055994530942;

inline double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }
inline double clampd(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
inline double mix(double a, double b, double t) { return a + (b - a) * t; }
inline double smoothstep(double e0, double e1, double x) {
    double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0 - 2.0 * t);
}
inline double fract(double x) { return x - std::floor(x); }
inline double absd(double x) { return x < 0.0 ? -x : x; }
inline double sqr(double x) { return x * x; }
// Shortest difference on a wrapped axis of the given period.
inline double wrap_diff(double d, double period) { return d - period * std::floor(d / period + 0.5); }

// sin by reduction to [-pi/2, pi/2] and a Taylor polynomial to x^15.
inline double dsin(double x) {
    x -= kTwoPi * std::floor(x / kTwoPi + 0.5);
    if (x > kPi / 2) x = kPi - x;
    if (x < -kPi / 2) x = -kPi - x;
    return sine_series(x, 15);
}
inline double dcos(double x) { return dsin(x + kPi / 2); }

// exp by x = k ln2 + r, |r| <= ln2/2, Taylor to r^13.
inline double dexp(double x) {
    if (x > 700.0) x = 700.0;
    if (x < -700.0) return 0.0;
    double k = std::floor(x / kLn2 + 0.5);
    double r = x - k * kLn2;
    double s = 1.0;
    for (int n = 13; n >= 1; --n) s = 1.0 + r * s / n;
    return std::ldexp(s, static_cast<int>(k));
}

// log by x = m 2^e, m in [sqrt(1/2), sqrt(2)), log m = 2 atanh((m-1)/(m+1)).
inline double dlog(double x) {
    if (x <= 0.0) return -1e300;
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        e -= 1;
    }
    double s = (m - 1.0) / (m + 1.0);
    double s2 = s * s;
    double sum = 0.0;
    for (int n = 23; n >= 1; n -= 2) sum = 1.0 / n + s2 * sum;
    return 2.0 * s * sum + e * kLn2;
}

inline double dpow(double a, double b) { return a <= 0.0 ? 0.0 : dexp(b * dlog(a)); }

// atan with two reductions to |x| <= tan(pi/8), then its series to x^23.
inline double datan(double x) {
    bool neg = x < 0.0;
    if (neg) x = -x;
    bool inv = x > 1.0;
    if (inv) x = 1.0 / x;
    bool shift = x > 0.41421356237309504880;
    if (shift) x = (x - 1.0) / (x + 1.0);
    double x2 = x * x;
    double sum = 0.0;  // 1 - x^2/3 + x^4/5 - ... by Horner
    for (int n = 23; n >= 1; n -= 2) {
        double term = 1.0 / n;
        if ((n / 2) % 2) term = -term;
        sum = term + x2 * sum;
    }
    double r = x * sum;
    if (shift) r += kPi / 4;
    if (inv) r = kPi / 2 - r;
    return neg ? -r : r;
}
inline double datan2(double y, double x) {
    if (x > 0.0) return datan(y / x);
    if (x < 0.0) return y >= 0.0 ? datan(y / x) + kPi : datan(y / x) - kPi;
    return y > 0.0 ? kPi / 2 : (y < 0.0 ? -kPi / 2 : 0.0);
}

struct Vec3 {
    double x, y, z;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalize(Vec3 a) {
    double l = length(a);
    return l > 0.0 ? a * (1.0 / l) : a;
}
inline Vec3 mix(Vec3 a, Vec3 b, double t) { return a + (b - a) * t; }
inline Vec3 reflect(Vec3 d, Vec3 n) { return d - n * (2.0 * dot(d, n)); }

// Small deterministic generator (xorshift-multiply), used instead of the
// standard library's distributions, whose results vary between libraries.
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
    }
    double uniform() { return next() / 4294967296.0; }  // [0, 1)
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
};

inline std::uint32_t hash3(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 0x8DA6B343u ^ static_cast<std::uint32_t>(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

}  // namespace brimvale::data
