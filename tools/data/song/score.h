// A line of score text written into one channel of a pattern, one token
// per row:
//   .        nothing
//   ^        key-off
//   C-5      the note with the given instrument (G#4 and Bb3 work too)
//   C-5:40   the same at volume 40 (0..64, decimal)
//   ~A-5     tone portamento to the note from the note that plays
#pragma once

#include <string_view>

#include "tools/data/song/xm_builder.h"

namespace brimvale::song {

// Tone portamento speed that "~" tokens use.
inline constexpr std::uint8_t kGlideSpeed = 0x10;

// Writes the line from first_row on; volume -1 leaves the column empty so
// the sample's default volume applies. Throws ModuleError on a token it
// cannot read or a line that runs past the pattern.
void write_line(Pattern& pattern, int channel, int first_row, std::string_view line, std::uint8_t instrument,
                int volume = -1);

// A sync event in a cell of its own.
void write_sync(Pattern& pattern, int channel, int row, std::uint8_t effect, std::uint8_t parameter);

}  // namespace brimvale::song
