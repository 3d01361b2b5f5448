// The sixteen pictures of the picture file and the four blend images of
// the plasma part, all generated procedurally and deterministically.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/data_format.h"
#include "tools/data/pictures/image.h"

namespace brimvale::data {

// Picture n, 1..16, with its own palette.
IndexedPicture make_picture(int n);
// A short name of picture n, for file names.
const char* picture_name(int n);

// Blend image k, 1..4: palette indices meant for the plasma part's palette.
std::vector<std::uint8_t> make_blend_image(int k);
const char* blend_image_name(int k);

// The plasma part's four ramps (its `work_palette`): 0 black, 1-63 blue
// rising, 64-127 green rising as blue falls, 128-191 blue rising, 192-255
// green rising as blue falls.
std::array<std::uint8_t, 768> plasma_palette();

}  // namespace brimvale::data
