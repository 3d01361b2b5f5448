// Expected byte sums of the shipped data files, checked at start. They
// follow the files in data/: after `brimvale-data build data`, set them
// from `brimvale-data sums data`.
#pragma once

#include <cstdint>

namespace brimvale {

inline constexpr std::uint32_t kExpectedMusicSum = 97581265;  // first 779552 bytes of "brimvale.bv1"
inline constexpr std::uint32_t kExpectedTotalSum = 184720779;  // those plus all of "brimvale.bv"

}  // namespace brimvale
