// Brimvale's castle, which the blend images and the pictures share: its
// shape as a test of a point, at any place and size.
#pragma once

#include "tools/data/pictures/maths.h"

namespace brimvale::data {

// A castle's silhouette, its foot centred at (cx, base) and s pixels to a
// unit: the wall with its battlements, a keep with a flag in the middle,
// a tower with a pointed roof at each end, the right one taller.
inline bool castle(double x, double y, double cx, double base, double s) {
    const double u = (x - cx) / s, h = (base - y) / s;
    if (h < 0.0) return false;
    auto merlons = [&](double left, double period) { return fract((u - left) / period) < 0.5; };
    if (absd(u) < 22.0 && (h < 14.0 || (h < 17.0 && merlons(-22.0, 3.0)))) return true;  // the wall
    if (absd(u) < 9.0 && (h < 32.0 || (h < 35.5 && merlons(-9.0, 3.6)))) return true;    // the keep
    for (double side : {-1.0, 1.0}) {
        const double c = 18.0 * side, top = side < 0.0 ? 26.0 : 31.0, du = absd(u - c);
        if (du < 4.5 && h < top) return true;                            // a tower
        if (du < 6.0 && h >= top && h < top + 12.0 * (1.0 - du / 6.0)) return true;  // its roof
    }
    if (absd(u - 2.0) < 0.6 && h < 45.0) return true;  // the flagpole
    return u > 2.0 && u < 8.5 - 1.5 * absd(h - 42.5) && h > 40.0 && h < 45.0;  // the flag, forked
}

// The castle's lit windows.
inline bool castle_window(double x, double y, double cx, double base, double s) {
    const double u = (x - cx) / s, h = (base - y) / s;
    const bool keep = (absd(absd(u) - 4.0) < 1.1 && h > 21.0 && h < 25.0) || (absd(u) < 1.2 && h > 8.0 && h < 13.0);
    const bool towers = (absd(u + 18.0) < 1.1 && h > 16.0 && h < 20.0) || (absd(u - 18.0) < 1.1 && h > 20.0 && h < 24.0);
    return keep || towers;
}

}  // namespace brimvale::data
