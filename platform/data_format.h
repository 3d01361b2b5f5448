// The two data files and their layout. "brimvale.bv1" is the music, an XM
// module, whose first kMusicCheckedBytes bytes enter the start-up check;
// "brimvale.bv" holds the sixteen pictures, each a palette and then an
// image, followed by the blend images of part one. The demo's blend image
// 0 is all zero and not stored, so the file holds one image fewer than the
// demo has blend image slots.
#pragma once

#include <cstddef>

namespace brimvale {

inline constexpr const char* kMusicFileName = "brimvale.bv1";
inline constexpr const char* kPictureFileName = "brimvale.bv";

inline constexpr int kFrameBytes = 64000;  // 320 x 200, one palette index a pixel
inline constexpr int kPaletteBytes = 768;  // 256 x (red, green, blue), 0-63 each
inline constexpr int kPictureCount = 16;
inline constexpr int kBlendImagesInFile = 4;

inline constexpr std::size_t kPictureRecordBytes = kPaletteBytes + kFrameBytes;
inline constexpr std::size_t kBlendImagesOffset = kPictureCount * kPictureRecordBytes;  // 1036288
inline constexpr std::size_t kPictureFileBytes = kBlendImagesOffset + kBlendImagesInFile * kFrameBytes;  // 1292288
inline constexpr std::size_t kMusicCheckedBytes = 779552;

}  // namespace brimvale
