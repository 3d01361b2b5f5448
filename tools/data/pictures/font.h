// A small stroke font: capitals, digits and a little punctuation drawn as
// polylines on a 4 x 6 grid. Text is measured as a distance field, so any
// size renders with clean anti-aliased edges, outlines and glows.
#pragma once

#include <string_view>
#include <vector>

namespace brimvale::data {

class StrokeText {
public:
    // Lays out text with its top-left corner at (x, y); unit is the size of
    // one grid step in pixels (a capital is 6 units tall, 4 wide, and
    // letters advance by 4 + spacing units). slant shears x by -slant * dy.
    StrokeText(std::string_view text, double x, double y, double unit, double spacing = 1.5, double slant = 0.0);

    // Width of a line of text in units at the given spacing.
    static double width_units(std::string_view text, double spacing = 1.5);

    // Distance in pixels from (px, py) to the nearest stroke centre line.
    double distance(double px, double py) const;
    // The same with a square brush (the largest of the x and y offsets), so
    // strokes end square and corners stay sharp: a blocky, chiselled face.
    // With y_scale above 1 the brush is flatter than it is wide, so that
    // upright strokes come out heavier than level ones, as in an engraved
    // face; the result is in pixels across.
    double square_distance(double px, double py, double y_scale = 1.0) const;

    double left() const { return min_x_; }
    double right() const { return max_x_; }
    double top() const { return min_y_; }
    double bottom() const { return max_y_; }

private:
    struct Segment {
        double ax, ay, bx, by;
    };
    std::vector<Segment> segments_;
    double min_x_ = 1e9, max_x_ = -1e9, min_y_ = 1e9, max_y_ = -1e9;
};

}  // namespace brimvale::data
