// PNG output of palette images, for reviewing the generated pictures.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace brimvale::data {

// Writes a 320 x 200 image of palette indices through a 6-bit palette
// (each component 0-63, widened to 8 bits) as a palette PNG.
bool write_png(const std::filesystem::path& path, const std::uint8_t* pixels,
               const std::array<std::uint8_t, 768>& palette, std::string& error);

}  // namespace brimvale::data
