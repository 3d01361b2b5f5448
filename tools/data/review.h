// Review aids: how a blend image looks once the plasma part mixes it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace brimvale::data {

// The palette blend image k is seen through: the plasma palette, with
// entries 128-255 pure blue for image 4.
std::array<std::uint8_t, 768> blend_palette(int k);

// The plasma part's own mixing of image k with a plasma frame taken a few
// seconds into the part: (plasma + image) / 2 for images 1-3, the image
// over the plasma with 0 transparent for image 4.
std::vector<std::uint8_t> blend_over_sample_plasma(const std::uint8_t* image, int k);

// That plasma frame (values 0-62).
std::vector<std::uint8_t> sample_plasma();

}  // namespace brimvale::data
