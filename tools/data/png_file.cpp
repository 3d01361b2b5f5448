/*
 * Encodes a fixed 320 x 200 indexed image to disk through libpng. Failures return false with a
 * message in error, after the file and libpng's structs are released; error is left untouched on
 * success.
 */
#include "tools/data/png_file.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace brimvale::data {

bool write_png(const std::filesystem::path& path, const std::uint8_t* pixels,
               const std::array<std::uint8_t, 768>& palette, std::string& error) {
    constexpr int kW = 320, kH = 200;
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) {
        error = "cannot write " + path.string();
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        error = "out of memory writing " + path.string();
        return false;
    }
    // With no error callbacks given, libpng reports a failure in the calls below by jumping back
    // here with a nonzero result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        error = "libpng failed writing " + path.string();
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        // 0-63 to 0-255 with 63 reaching full white.
        auto widen = [](std::uint8_t v) { return static_cast<png_byte>((v & 63) * 255 / 63); };
        // Masking drops the top two bits, so 64 becomes 0; division truncates, so 32 gives 8160 /
        // 63 = 129.
        colours[i] = {widen(palette[i * 3]), widen(palette[i * 3 + 1]), widen(palette[i * 3 + 2])};
    }
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (int y = 0; y < kH; ++y) png_write_row(png, const_cast<png_bytep>(pixels + y * kW));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a full disk may show up only here.
    if (std::fclose(f) != 0) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace brimvale::data
