// Brimvale's music: the module that the demo plays and whose sync cells
// drive the visuals.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/data/song/xm_builder.h"

namespace brimvale::song {

// The score as records, before it is written.
Module brimvale_score();

// The complete XM file, the same bytes on every machine and compiler.
std::vector<std::uint8_t> build_brimvale_module();

}  // namespace brimvale::song
