// Assembly of the picture file "brimvale.bv" and the byte sums that the
// demo checks its two data files by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/data_format.h"

namespace brimvale::data {

// The whole picture file: each picture's palette then its image, then the
// blend images. Generates the pictures on several threads; the
// result does not depend on how they are scheduled.
std::vector<std::uint8_t> build_picture_file();

struct DataSums {
    std::uint32_t music;  // first kMusicCheckedBytes bytes of the music file
    std::uint32_t total;  // that plus every byte of the picture file
};

// Sums the two files in dir as the demo's start-up check does. On a
// missing or short file returns nothing and says why in error.
std::optional<DataSums> compute_sums(const std::filesystem::path& dir, std::string& error);

// Writes bytes to path through a temporary file renamed into place, so a
// failed write never leaves a half-written file behind.
bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace brimvale::data
