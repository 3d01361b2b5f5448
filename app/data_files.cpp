#include "app/data_files.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "app/data_sums.h"
#include "platform/demo_state.h"

namespace brimvale {

namespace {

// Adds count bytes of the file, one byte per read, to total. False when the
// file cannot be opened or ends first. The stream is this function's own:
// its reads need no lock, and they come from a buffer of a few large reads.
bool add_bytes(const char* name, long count, std::uint32_t& total) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    static char buffer[65536];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    bool complete = true;
    for (long i = 0; i < count; ++i) {
        int c = getc_unlocked(f);
        if (c == EOF) {
            complete = false;
            break;
        }
        total += std::uint32_t(c);
    }
    std::fclose(f);
    return complete;
}

std::uint8_t* allocate(std::size_t bytes) { return new (std::nothrow) std::uint8_t[bytes]; }

}  // namespace

bool check_data_files() {
    std::uint32_t total = 0;
    bool music_complete = add_bytes(kMusicFileName, long(kMusicCheckedBytes), total);
    std::uint32_t music_sum = total;
    bool pictures_complete = add_bytes(kPictureFileName, long(kPictureFileBytes), total);
    return music_complete && pictures_complete && music_sum == kExpectedMusicSum &&
           total == kExpectedTotalSum;
}

bool load_picture_bank() {
    std::FILE* f = std::fopen(kPictureFileName, "rb");
    if (!f) return false;
    bool ok = true;
    for (int n = 1; n <= kPictureCount && ok; ++n) {
        demo.picture_palettes[n] = allocate(kPaletteBytes);
        ok = demo.picture_palettes[n] != nullptr;
        if (ok) {
            // The check passed a moment ago; a file that shrank since reads short and keeps zeros.
            std::memset(demo.picture_palettes[n], 0, kPaletteBytes);
            std::fread(demo.picture_palettes[n], 1, kPaletteBytes, f);
            demo.picture_images[n] = allocate(kFrameBytes);
            ok = demo.picture_images[n] != nullptr;
        }
        if (ok) {
            std::memset(demo.picture_images[n], 0, kFrameBytes);
            std::fread(demo.picture_images[n], 1, kFrameBytes, f);
        }
    }
    for (int k = 0; k < kBlendImageCount && ok; ++k) {
        demo.blend_images[k] = allocate(kFrameBytes);
        ok = demo.blend_images[k] != nullptr;
        if (ok) std::memset(demo.blend_images[k], 0, kFrameBytes);
    }
    if (ok) {
        std::fseek(f, long(kBlendImagesOffset), SEEK_SET);
        for (int k = 1; k < kBlendImageCount; ++k) std::fread(demo.blend_images[k], 1, kFrameBytes, f);
    }
    std::fclose(f);
    return ok;
}

}  // namespace brimvale
