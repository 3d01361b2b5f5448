// Screenshots: a frame as the VGA holds it (320x200 palette indices and
// the DAC) written as an indexed PNG, and the picture as it is seen on a
// 4:3 display, under numbered names that never replace an existing file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace host {

// An RGB picture: ARGB8888 pixels, row after row, no padding.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Pixel shape of 320x200 shown on a 4:3 display: each pixel is 5 wide by
// 6 high, written as pHYs pixels-per-unit 6 across and 5 down (unit not
// specified: an aspect ratio only).
inline constexpr std::uint32_t kPixelsPerUnitX = 6;
inline constexpr std::uint32_t kPixelsPerUnitY = 5;

// The frame as an 8-bit indexed PNG: its 256 DAC entries, 6-bit values
// widened as the window shows them, and the pHYs chunk above. The file
// must not exist yet. False and *error when it cannot be written.
bool write_indexed_png(const std::string& path, const machine::Frame& frame, std::string* error);
// An RGB PNG with square pixels; the file must not exist yet.
bool write_rgb_png(const std::string& path, const RgbImage& image, std::string* error);

// The sharp 4:3 look of the window, in software: every pixel first
// becomes a whole block (the smallest whole factors that reach the size),
// then one bilinear pass brings the picture down to width x height.
RgbImage sharp_scale(const machine::Frame& frame, int width, int height);

// The next free pair of names in dir: "brimvale-NNNN.png" for the frame
// and "brimvale-NNNN-shown.png" for the picture as shown, both absent.
// Numbers go on from the highest found. Empty strings when dir is not a
// folder.
struct ShotNames {
    std::string indexed;
    std::string shown;
};
ShotNames next_shot_names(const std::string& dir);

// Writes both files for a frame; `shown` is the picture as it appears
// (the window's pixels, or sharp_scale when there is no window). Returns
// the indexed file's name, or empty and *error.
std::string save_screenshot(const std::string& dir, const machine::Frame& frame, const RgbImage& shown,
                            std::string* error);

}  // namespace host
