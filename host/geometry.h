// Where the 320x200 picture goes in a window of a given size.
#pragma once

#include "host/options.h"

namespace host {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;

struct Rect {
    int x, y, w, h;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Geometry {
    Rect dest;        // the picture inside the window, letterboxed
    int prescale_x;   // sharp: integer nearest upscale before the linear pass
    int prescale_y;   // (1 and 1 for the other modes)
    bool linear;      // the last pass filters linearly
};

// The picture's place in a window of width x height pixels: 4:3 for sharp
// and nearest, square pixels at an integer scale for square.
Geometry compute_geometry(ScaleMode mode, int width, int height);

}  // namespace host
