/*
 * Turns captured frames into PNG files and picks the names they are stored under. Both PNG writers
 * hand a lambda that feeds libpng to one shared routine, which deals with the temporary file,
 * libpng's error jumps and the final naming. Failures travel two ways: a message in *error for the
 * user, and errno, which save_screenshot reads to tell a taken name from a real failure. The
 * software scaler stands apart from the file code; it only produces the RGB picture that a caller
 * may pass in as the shown one.
 */
#include "host/capture/screenshot.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/geometry.h"
#include "host/capture/output_file.h"
#include "host/window.h"

namespace host {

namespace {

// libpng's own messages are not shown: a failure is said once, by us,
// with the reason the write gave.
struct PngSink {
    std::FILE* file;
    int error = 0;  // errno of the first failed write
};

// A short write does not return to libpng: png_error ends in png_quiet_error, which jumps back to
// the setjmp in write_png_file. The errno is stored first because the cleanup after the jump can
// change it; EIO stands in when the write left none.
void png_write_data(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, sink->file) != length) {
        sink->error = errno != 0 ? errno : EIO;
        png_error(png, "write");
    }
}

// A failure here is only recorded, with no jump; write_png_file looks at sink.error even when
// libpng ran to its end.
void png_flush_data(png_structp png) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (std::fflush(sink->file) != 0 && sink->error == 0) sink->error = errno;
}

// libpng requires that an error handler never return, so this one must jump. The message is
// dropped; the reason is in PngSink::error.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet_warning(png_structp, png_const_charp) {}

// Runs libpng over a new file at path, written under a temporary name and
// given its own once complete, never over a file that exists by then;
// rows(png) writes the picture's rows. False and *error (with errno set to
// EEXIST when the name was taken meanwhile) otherwise; nothing is left.
template <typename Setup>
bool write_png_file(const std::string& path, std::string* error, Setup setup) {
    std::string temporary;
    const int fd = create_temporary_beside(path, &temporary);
    if (fd < 0) {
        // Building the message can itself change errno, so it is saved first and put back for the
        // caller.
        const int e = errno;
        *error = "cannot write " + path + ": " + std::strerror(e);
        errno = e;
        return false;
    }
    // From here the stream owns fd and fclose closes it; only when fdopen fails must fd be closed
    // by hand.
    PngSink sink{fdopen(fd, "wb")};
    if (sink.file == nullptr) {
        const int e = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        *error = "cannot write " + path + ": " + std::strerror(e);
        errno = e;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool ok = png != nullptr && info != nullptr;
    if (ok) {
        // setjmp gives 0 on the first pass. Any libpng error inside setup or png_write_end comes
        // back here with 1, so the rest of the writing is skipped and the cleanup below still
        // runs.
        if (setjmp(png_jmpbuf(png))) {
            ok = false;
        } else {
            png_set_write_fn(png, &sink, png_write_data, png_flush_data);
            setup(png, info);
            png_write_end(png, nullptr);
        }
    }
    png_destroy_write_struct(&png, &info);
    // stdio may still hold the last bytes, so a full disk can show up only at the flush or the
    // close. Both are checked before the file gets its name, and the first error is the one kept.
    if (std::fflush(sink.file) != 0 && sink.error == 0) sink.error = errno;
    if (std::fclose(sink.file) != 0 && sink.error == 0) sink.error = errno;
    if (!ok && sink.error == 0) sink.error = ENOMEM;  // libpng gave up without a failed write
    if (sink.error != 0) {
        ::unlink(temporary.c_str());
        *error = "cannot write " + path + ": " + std::strerror(sink.error);
        errno = sink.error;
        return false;
    }
    if (!publish_new(temporary, path)) {
        const int e = errno;
        *error = "cannot write " + path + ": " + std::strerror(e);
        errno = e;
        return false;
    }
    return true;
}

}  // namespace

bool write_indexed_png(const std::string& path, const machine::Frame& frame, std::string* error) {
    return write_png_file(path, error, [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        std::uint32_t argb[256];
        dac_to_argb(frame.dac, argb);
        png_color colours[256];
        for (int i = 0; i < 256; ++i)
            colours[i] = {png_byte(argb[i] >> 16), png_byte(argb[i] >> 8), png_byte(argb[i])};
        png_set_PLTE(png, info, colours, 256);
        png_set_pHYs(png, info, kPixelsPerUnitX, kPixelsPerUnitY, PNG_RESOLUTION_UNKNOWN);
        // This writes the chunks that come before the picture data, so header, palette and pHYs
        // must all be set by now.
        png_write_info(png, info);
        for (int y = 0; y < kScreenHeight; ++y)
            png_write_row(png, const_cast<png_bytep>(frame.pixels + y * kScreenWidth));
    });
}

bool write_rgb_png(const std::string& path, const RgbImage& image, std::string* error) {
    return write_png_file(path, error, [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // One row buffer serves the whole picture. Each pixel is unpacked to R, G, B and its alpha
        // dropped: 0xFF123456 becomes the bytes 12 34 56.
        std::vector<png_byte> row(std::size_t(image.width) * 3);
        for (int y = 0; y < image.height; ++y) {
            const std::uint32_t* in = image.pixels.data() + std::size_t(y) * std::size_t(image.width);
            for (int x = 0; x < image.width; ++x) {
                row[std::size_t(x) * 3] = png_byte(in[x] >> 16);
                row[std::size_t(x) * 3 + 1] = png_byte(in[x] >> 8);
                row[std::size_t(x) * 3 + 2] = png_byte(in[x]);
            }
            png_write_row(png, row.data());
        }
    });
}

RgbImage sharp_scale(const machine::Frame& frame, int width, int height) {
    RgbImage out;
    // At least one pixel each way, since the sizes are divisors below.
    out.width = std::max(width, 1);
    out.height = std::max(height, 1);
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
    std::uint32_t lut[256];
    dac_to_argb(frame.dac, lut);
    // The block picture is (320 * bx) x (200 * by); its pixel (u, v) is
    // source pixel (u / bx, v / by).
    const int bx = (out.width + kScreenWidth - 1) / kScreenWidth;
    // Rounded up, so the block picture is never smaller than the output. For 1280x960, bx is 1599
    // / 320 = 4 and by is 1159 / 200 = 5, giving 1280x1000.
    const int by = (out.height + kScreenHeight - 1) / kScreenHeight;
    const int big_w = kScreenWidth * bx, big_h = kScreenHeight * by;
    auto source = [&](int u, int v) {
        // When the output is an exact multiple, the last column asks for u0 + 1 = big_w, one past
        // the edge; the clamp repeats the edge pixel.
        u = std::clamp(u, 0, big_w - 1);
        v = std::clamp(v, 0, big_h - 1);
        return lut[frame.pixels[(v / by) * kScreenWidth + u / bx]];
    };
    for (int y = 0; y < out.height; ++y) {
        // Pixel centres are mapped to centres, hence the two halves. With 960 rows out of 1000,
        // row 4 gives fy = 4.1875: block rows 4 and 5, which are source rows 0 and 1, mixed 81.25%
        // to 18.75%.
        const double fy = (y + 0.5) * big_h / out.height - 0.5;
        const int v0 = int(std::floor(fy));
        const double wy = fy - v0;
        for (int x = 0; x < out.width; ++x) {
            const double fx = (x + 0.5) * big_w / out.width - 0.5;
            const int u0 = int(std::floor(fx));
            const double wx = fx - u0;
            const std::uint32_t p[4] = {source(u0, v0), source(u0 + 1, v0), source(u0, v0 + 1),
                                        source(u0 + 1, v0 + 1)};
            std::uint32_t pixel = 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                auto c = [&](int i) { return double((p[i] >> shift) & 0xFF); };
                const double value = (c(0) * (1 - wx) + c(1) * wx) * (1 - wy) + (c(2) * (1 - wx) + c(3) * wx) * wy;
                // The four weights add up to 1, so the rounded value stays within 0 to 255 and
                // cannot spill into the next channel.
                pixel |= std::uint32_t(std::lround(value)) << shift;
            }
            out.pixels[std::size_t(y) * std::size_t(out.width) + std::size_t(x)] = pixel;
        }
    }
    return out;
}

ShotNames next_shot_names(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return {};
    // Stays 0 in a folder without screenshots, so numbering starts at 0001.
    unsigned long highest = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // brimvale-N.png or brimvale-N-shown.png, N four digits or more.
        if (name.rfind("brimvale-", 0) != 0) continue;
        // 9 is the length of "brimvale-". At most nine digits are read, which keeps number within
        // 32 bits. "brimvale-0007-shown.png" stops at end = 13 with number 7, so either half of a
        // pair is enough to use up its number.
        std::size_t end = 9;
        unsigned long number = 0;
        while (end < name.size() && end < 9 + 9 && name[end] >= '0' && name[end] <= '9')
            number = number * 10 + unsigned(name[end++] - '0');
        const std::string rest = name.substr(end);
        if (end - 9 >= 4 && (end == name.size() || name[end] < '0' || name[end] > '9') &&
            (rest == ".png" || rest == "-shown.png"))
            highest = std::max<unsigned long>(highest, number);
    }
    char indexed[40], shown[40];
    // The width of 4 is a minimum: after 9999 comes 10000.
    std::snprintf(indexed, sizeof indexed, "brimvale-%04lu.png", highest + 1);
    std::snprintf(shown, sizeof shown, "brimvale-%04lu-shown.png", highest + 1);
    return {(fs::path(dir) / indexed).string(), (fs::path(dir) / shown).string()};
}

// Judge success by the returned name, not by *error, which can still hold the message of an
// attempt that was given up for the next number.
std::string save_screenshot(const std::string& dir, const machine::Frame& frame, const RgbImage& shown,
                            std::string* error) {
    // Another program may take a name between the look and the write:
    // then the next number is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        ShotNames names = next_shot_names(dir);
        if (names.indexed.empty()) {
            *error = "cannot write screenshots into " + dir + ": not a folder";
            return {};
        }
        if (!write_indexed_png(names.indexed, frame, error)) {
            if (errno == EEXIST) continue;
            return {};
        }
        // The indexed file already has its final name here, so it is removed when its partner
        // cannot be written, rather than left as half a pair.
        if (!write_rgb_png(names.shown, shown, error)) {
            ::unlink(names.indexed.c_str());
            if (errno == EEXIST) continue;
            return {};
        }
        return names.indexed;
    }
    *error = "cannot find a free screenshot name in " + dir;
    return {};
}

}  // namespace host
