// The two data files in the current directory: "brimvale.bv1" (the music)
// and "brimvale.bv" (sixteen pictures with palettes, four blend images).
#pragma once

#include <cstdint>

#include "platform/data_format.h"

namespace brimvale {

// Byte sums over both files, compared with the expected sums after both
// reads. A file that cannot be opened or is too short fails too.
bool check_data_files();

// Reads the whole picture file into picture_palettes, picture_images and
// blend_images (entry 0 all zero). Returns false only when memory runs out.
bool load_picture_bank();

}  // namespace brimvale
