#include "host/geometry.h"

#include <algorithm>

namespace host {

namespace {

// The largest rectangle of aspect num:den inside width x height, centred.
Rect fit(int width, int height, int num, int den) {
    int w, h;
    if (static_cast<long long>(width) * den >= static_cast<long long>(height) * num) {
        h = height;
        w = static_cast<int>(static_cast<long long>(height) * num / den);
    } else {
        w = width;
        h = static_cast<int>(static_cast<long long>(width) * den / num);
    }
    w = std::max(w, 1);
    h = std::max(h, 1);
    return {(width - w) / 2, (height - h) / 2, w, h};
}

}  // namespace

Geometry compute_geometry(ScaleMode mode, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    switch (mode) {
    case ScaleMode::sharp: {
        Rect dest = fit(width, height, 4, 3);
        // Each source pixel becomes a whole block first, so all rows are
        // equally tall before the one linear pass spreads the remainder.
        return {dest, std::max(1, dest.w / kScreenWidth), std::max(1, dest.h / kScreenHeight),
                true};
    }
    case ScaleMode::square: {
        int n = std::min(width / kScreenWidth, height / kScreenHeight);
        if (n >= 1) {
            int w = kScreenWidth * n, h = kScreenHeight * n;
            return {{(width - w) / 2, (height - h) / 2, w, h}, 1, 1, false};
        }
        return {fit(width, height, kScreenWidth, kScreenHeight), 1, 1, false};
    }
    case ScaleMode::nearest:
        break;
    }
    return {fit(width, height, 4, 3), 1, 1, false};
}

}  // namespace host
