#include "host/geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using host::Rect;
using host::ScaleMode;

struct GeometryCase {
    ScaleMode mode;
    int width, height;
    Rect dest;
    int prescale_x, prescale_y;
    bool linear;
};

TEST(Geometry, PlacesThePicture) {
    const std::vector<GeometryCase> cases = {
        // 4:3, sharp: whole-pixel blocks first, then one linear pass.
        {ScaleMode::sharp, 960, 720, {0, 0, 960, 720}, 3, 3, true},
        {ScaleMode::sharp, 1920, 1080, {240, 0, 1440, 1080}, 4, 5, true},
        {ScaleMode::sharp, 1280, 1024, {0, 32, 1280, 960}, 4, 4, true},
        {ScaleMode::sharp, 640, 480, {0, 0, 640, 480}, 2, 2, true},
        {ScaleMode::sharp, 320, 200, {27, 0, 266, 200}, 1, 1, true},
        {ScaleMode::sharp, 3840, 2160, {480, 0, 2880, 2160}, 9, 10, true},
        // Plain nearest to the same 4:3 rectangle.
        {ScaleMode::nearest, 1920, 1080, {240, 0, 1440, 1080}, 1, 1, false},
        {ScaleMode::nearest, 800, 800, {0, 100, 800, 600}, 1, 1, false},
        // Square pixels at the largest whole scale, letterboxed.
        {ScaleMode::square, 960, 720, {0, 60, 960, 600}, 1, 1, false},
        {ScaleMode::square, 1920, 1080, {160, 40, 1600, 1000}, 1, 1, false},
        {ScaleMode::square, 639, 400, {159, 100, 320, 200}, 1, 1, false},
        {ScaleMode::square, 320, 200, {0, 0, 320, 200}, 1, 1, false},
        // Smaller than one to one: fitted, aspect kept.
        {ScaleMode::square, 160, 200, {0, 50, 160, 100}, 1, 1, false},
    };
    for (const GeometryCase& c : cases) {
        host::Geometry g = host::compute_geometry(c.mode, c.width, c.height);
        std::string at = std::to_string(int(c.mode)) + " at " + std::to_string(c.width) + "x" +
                         std::to_string(c.height);
        EXPECT_EQ(g.dest, c.dest) << at << ": " << g.dest.x << "," << g.dest.y << " "
                                  << g.dest.w << "x" << g.dest.h;
        EXPECT_EQ(g.prescale_x, c.prescale_x) << at;
        EXPECT_EQ(g.prescale_y, c.prescale_y) << at;
        EXPECT_EQ(g.linear, c.linear) << at;
    }
}

TEST(Geometry, DegenerateWindowsStayInside) {
    for (ScaleMode mode : {ScaleMode::sharp, ScaleMode::square, ScaleMode::nearest}) {
        for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {-5, 10}, {1, 5000}, {5000, 1}}) {
            host::Geometry g = host::compute_geometry(mode, w, h);
            EXPECT_GE(g.dest.w, 1);
            EXPECT_GE(g.dest.h, 1);
            EXPECT_GE(g.dest.x, 0);
            EXPECT_GE(g.dest.y, 0);
            EXPECT_GE(g.prescale_x, 1);
            EXPECT_GE(g.prescale_y, 1);
        }
    }
}

}  // namespace
