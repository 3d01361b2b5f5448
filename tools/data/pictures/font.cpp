/*
 * Turns text into a flat list of line segments and tells how far a point lies from the nearest of
 * them. The constructor reads the polylines of each character, scales and shears them into pixel
 * coordinates and takes the bounds of the result. Both distance queries then walk the whole list
 * without changing it, so their cost grows with the length of the text. One measures in a straight
 * line, the other by the larger of the two axis offsets.
 */
#include "tools/data/pictures/font.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace brimvale::data {

namespace {

// Polylines as "x,y x,y ... | x,y ...", x 0..4 left to right, y 0..6 top
// to bottom. A single point draws a dot.
const char* glyph(char c) {
    // Coordinates must be single digits, because the constructor reads one character for x, skips
    // the comma and reads one for y. A closed shape repeats its first point, as D does. The
    // comma's tail reaches y 7, so bottom() can lie below the foot of the capitals. Lower-case
    // letters have no case and come out blank.
    switch (c) {
    case 'A': return "0,6 0,1 1,0 3,0 4,1 4,6 | 0,3 4,3";
    case 'B': return "0,0 0,6 3,6 4,5 4,4 3,3 0,3 | 0,0 3,0 4,1 4,2 3,3";
    case 'C': return "4,1 3,0 1,0 0,1 0,5 1,6 3,6 4,5";
    case 'D': return "0,0 0,6 3,6 4,5 4,1 3,0 0,0";
    case 'E': return "4,0 0,0 0,6 4,6 | 0,3 3,3";
    case 'F': return "4,0 0,0 0,6 | 0,3 3,3";
    case 'G': return "4,1 3,0 1,0 0,1 0,5 1,6 3,6 4,5 4,3 2,3";
    case 'H': return "0,0 0,6 | 4,0 4,6 | 0,3 4,3";
    case 'I': return "1,0 3,0 | 2,0 2,6 | 1,6 3,6";
    case 'J': return "4,0 4,5 3,6 1,6 0,5";
    case 'K': return "0,0 0,6 | 4,0 1,3 0,3 | 1,3 4,6";
    case 'L': return "0,0 0,6 4,6";
    case 'M': return "0,6 0,0 2,3 4,0 4,6";
    case 'N': return "0,6 0,0 4,6 4,0";
    case 'O': return "1,0 3,0 4,1 4,5 3,6 1,6 0,5 0,1 1,0";
    case 'P': return "0,6 0,0 3,0 4,1 4,2 3,3 0,3";
    case 'Q': return "1,0 3,0 4,1 4,5 3,6 1,6 0,5 0,1 1,0 | 2,4 4,6";
    case 'R': return "0,6 0,0 3,0 4,1 4,2 3,3 0,3 | 2,3 4,6";
    case 'S': return "4,1 3,0 1,0 0,1 0,2 1,3 3,3 4,4 4,5 3,6 1,6 0,5";
    case 'T': return "0,0 4,0 | 2,0 2,6";
    case 'U': return "0,0 0,5 1,6 3,6 4,5 4,0";
    case 'V': return "0,0 2,6 4,0";
    case 'W': return "0,0 1,6 2,3 3,6 4,0";
    case 'X': return "0,0 4,6 | 4,0 0,6";
    case 'Y': return "0,0 2,3 4,0 | 2,3 2,6";
    case 'Z': return "0,0 4,0 0,6 4,6";
    case '0': return "1,0 3,0 4,1 4,5 3,6 1,6 0,5 0,1 1,0 | 3,1 1,5";
    case '1': return "1,1 2,0 2,6 | 1,6 3,6";
    case '2': return "0,1 1,0 3,0 4,1 4,2 0,6 4,6";
    case '3': return "0,1 1,0 3,0 4,1 4,2 3,3 4,4 4,5 3,6 1,6 0,5 | 1,3 3,3";
    case '4': return "3,6 3,0 0,4 4,4";
    case '5': return "4,0 0,0 0,3 3,3 4,4 4,5 3,6 0,6";
    case '6': return "4,1 3,0 1,0 0,1 0,5 1,6 3,6 4,5 4,4 3,3 0,3";
    case '7': return "0,0 4,0 1,6";
    case '8': return "1,3 0,2 0,1 1,0 3,0 4,1 4,2 3,3 1,3 0,4 0,5 1,6 3,6 4,5 4,4 3,3";
    case '9': return "4,3 1,3 0,2 0,1 1,0 3,0 4,1 4,5 3,6 1,6 0,5";
    case '.': return "2,6";
    case ',': return "2,5 1,7";
    case ':': return "2,2 | 2,5";
    case '-': return "1,3 3,3";
    case '/': return "4,0 0,6";
    case '!': return "2,0 2,4 | 2,6";
    case '\'': return "2,0 2,1";
    case '+': return "2,1 2,5 | 0,3 4,3";
    case '*': return "2,1 2,5 | 0,2 4,4 | 0,4 4,2";
    default: return "";  // space and anything unknown: blank
    }
}

}  // namespace

// A gap follows each character but the last, so one spacing comes off: two letters at 1.5 give 2 *
// 5.5 - 1.5 = 9.5. Empty text is handled first, as the formula would give -spacing.
double StrokeText::width_units(std::string_view text, double spacing) {
    if (text.empty()) return 0.0;
    return text.size() * (4.0 + spacing) - spacing;
}

StrokeText::StrokeText(std::string_view text, double x, double y, double unit, double spacing, double slant) {
    double pen = 0.0;
    for (char c : text) {
        std::string strokes = glyph(c);
        std::vector<std::pair<double, double>> line;
        // Ends a polyline, turning n points into n - 1 segments. A lone point is doubled into a
        // zero-length segment, or a dot would leave nothing to measure against.
        auto flush = [&] {
            if (line.size() == 1) line.push_back(line[0]);
            for (std::size_t i = 1; i < line.size(); ++i) {
                Segment s{line[i - 1].first, line[i - 1].second, line[i].first, line[i].second};
                segments_.push_back(s);
            }
            line.clear();
        };
        std::size_t i = 0;
        while (i < strokes.size()) {
            if (strokes[i] == ' ') {
                ++i;
                continue;
            }
            if (strokes[i] == '|') {
                flush();
                ++i;
                continue;
            }
            int gx = strokes[i] - '0';
            int gy = strokes[i + 2] - '0';
            i += 3;
            // The shear hinges on row 6, the foot of the letters, which stays put. With slant 0.2
            // a point at gy 0 moves right by 0.2 * 6 = 1.2 units.
            double px = x + (pen + gx) * unit - slant * (gy - 6) * unit;
            double py = y + gy * unit;
            line.push_back({px, py});
        }
        // The last polyline has no bar after it, so it is flushed here.
        flush();
        pen += 4.0 + spacing;
    }
    // With no segments the bounds keep their inverted start values, left() above right().
    for (const Segment& s : segments_) {
        min_x_ = std::fmin(min_x_, std::fmin(s.ax, s.bx));
        max_x_ = std::fmax(max_x_, std::fmax(s.ax, s.bx));
        min_y_ = std::fmin(min_y_, std::fmin(s.ay, s.by));
        max_y_ = std::fmax(max_y_, std::fmax(s.ay, s.by));
    }
}

double StrokeText::distance(double px, double py) const {
    double best = 1e18;
    for (const Segment& s : segments_) {
        double dx = s.bx - s.ax, dy = s.by - s.ay;
        double qx = px - s.ax, qy = py - s.ay;
        double len2 = dx * dx + dy * dy;
        // Projects the point onto the segment's line; the clamp below keeps t between the two
        // ends. A dot has zero length, so t is set to 0 rather than divided by zero.
        double t = len2 > 0.0 ? (qx * dx + qy * dy) / len2 : 0.0;
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        double ex = qx - dx * t, ey = qy - dy * t;
        double d2 = ex * ex + ey * ey;
        if (d2 < best) best = d2;
    }
    return std::sqrt(best);
}

double StrokeText::square_distance(double px, double py, double y_scale) const {
    // max(|qx - t dx|, |qy - t dy|) is convex and piecewise linear in t, so
    // its least on [0, 1] lies at an end or where a term is zero or the two
    // terms are equal.
    double best = 1e18;
    for (const Segment& s : segments_) {
        const double dx = s.bx - s.ax, dy = (s.by - s.ay) * y_scale, qx = px - s.ax, qy = (py - s.ay) * y_scale;
        // The two ends are fixed candidates, and up to four more follow: each offset zero, the
        // offsets equal, and the offsets equal with opposite signs. A zero divisor means that case
        // has no single crossing, so it is left out; a dot keeps just the ends.
        double candidates[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 0.0};
        int n = 2;
        if (dx != 0.0) candidates[n++] = qx / dx;
        if (dy != 0.0) candidates[n++] = qy / dy;
        if (dx - dy != 0.0) candidates[n++] = (qx - qy) / (dx - dy);
        if (dx + dy != 0.0) candidates[n++] = (qx + qy) / (dx + dy);
        for (int i = 0; i < n; ++i) {
            const double t = candidates[i] < 0.0 ? 0.0 : (candidates[i] > 1.0 ? 1.0 : candidates[i]);
            const double d = std::fmax(std::fabs(qx - dx * t), std::fabs(qy - dy * t));
            if (d < best) best = d;
        }
    }
    // Without segments this gives 1e18, while distance() gives its root, 1e9.
    return best;
}

}  // namespace brimvale::data
