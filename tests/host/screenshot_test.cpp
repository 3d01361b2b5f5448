// Screenshots read back as an image viewer would: the indexed file's
// size, palette, pixel shape and pixels, the numbering, and the 4:3
// picture as shown.
#include "host/capture/screenshot.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "host/window.h"

namespace fs = std::filesystem;

namespace {

// What read_png found in a file. The defaults stand for absence: an empty palette or a false
// has_phys means that the file had no such chunk.
struct ReadPng {
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int colour_type = -1, bit_depth = 0;
    std::vector<png_color> palette;
    bool has_phys = false;
    png_uint_32 phys_x = 0, phys_y = 0;
    int phys_unit = -1;
    std::vector<std::uint8_t> rows;  // as stored
};

// Reads with no libpng conversions asked for, so the rows hold the bytes as the file has them,
// such as palette indices for an indexed picture. ok becomes true only after the whole file has
// been read.
ReadPng read_png(const fs::path& path) {
    ReadPng r;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a non-zero value, so this has to be set up
    // before the first reading call. The branch frees the same things as the normal way out.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        r.ok = false;
        return r;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_get_IHDR(png, info, &r.width, &r.height, &r.bit_depth, &r.colour_type, nullptr, nullptr, nullptr);
    png_colorp colours = nullptr;
    int count = 0;
    // The entries are copied because colours points into memory that libpng owns and frees with
    // info below.
    if (png_get_PLTE(png, info, &colours, &count)) r.palette.assign(colours, colours + count);
    r.has_phys = png_get_pHYs(png, info, &r.phys_x, &r.phys_y, &r.phys_unit) != 0;
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    r.rows.resize(row_bytes * r.height);
    for (png_uint_32 y = 0; y < r.height; ++y) png_read_row(png, r.rows.data() + y * row_bytes, nullptr);
    // Reads on to the closing chunk, so a file cut off after its last row also counts as
    // unreadable.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    r.ok = true;
    return r;
}

class Screenshot : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("brimvale-shot-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        // save_screenshot refuses a folder that does not exist, so it is made beforehand.
        fs::create_directories(dir);
        frame = std::make_unique<machine::Frame>();
        std::memset(frame.get(), 0, sizeof *frame);
        // Steps of 7 within six bits give neighbouring channels different values: entry 0 is 0, 7,
        // 14. Swapped channels or shifted entries would show.
        for (int i = 0; i < 768; ++i) frame->dac[i] = std::uint8_t((i * 7) & 63);
        frame->dac[3 * 200] = 64 + 63;  // the DAC keeps only the low six bits
        // 251 does not divide the width of 320, so each row starts 69 values further on than the
        // one above, modulo 251. A wrong stride cannot pass unnoticed.
        for (int i = 0; i < 64000; ++i) frame->pixels[i] = std::uint8_t(i % 251);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::unique_ptr<machine::Frame> frame;
};

TEST_F(Screenshot, IndexedFileHoldsTheFrameTheDacAndThePixelShape) {
    const fs::path path = dir / "a.png";
    std::string error;
    ASSERT_TRUE(host::write_indexed_png(path.string(), *frame, &error)) << error;
    const ReadPng r = read_png(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.width, 320u);
    EXPECT_EQ(r.height, 200u);
    EXPECT_EQ(r.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(r.bit_depth, 8);
    ASSERT_EQ(r.palette.size(), 256u);
    std::uint32_t argb[256];
    host::dac_to_argb(frame->dac, argb);  // the colours the window shows
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.palette[i].red, (argb[i] >> 16) & 0xFF);
        EXPECT_EQ(r.palette[i].green, (argb[i] >> 8) & 0xFF);
        EXPECT_EQ(r.palette[i].blue, argb[i] & 0xFF);
    }
    // Entry 200 was stored as 127. Its low six bits are 63, which widen to 63 << 2 | 63 >> 4 =
    // 255.
    EXPECT_EQ(r.palette[200].red, 255);
    EXPECT_EQ(r.palette[0].green, 28);  // 7 widened: 7 << 2 | 7 >> 4
    // 320x200 on a 4:3 display: pixels 5 wide by 6 high.
    ASSERT_TRUE(r.has_phys);
    EXPECT_EQ(r.phys_unit, PNG_RESOLUTION_UNKNOWN);
    // pHYs counts pixels per unit, the inverse of a pixel's size, so y over x is 5/6. With the
    // unit unknown, only this ratio has a meaning.
    EXPECT_EQ(double(r.phys_y) / double(r.phys_x), (4.0 / 320) / (3.0 / 200));
    // At 8 bits a pixel a stored row is exactly 320 bytes, so the rows lie end to end like the
    // frame's and one comparison covers them.
    EXPECT_EQ(std::memcmp(r.rows.data(), frame->pixels, 64000), 0);
}

TEST_F(Screenshot, NeverOverwritesAndNumbersOnFromTheHighest) {
    std::string error;
    const std::string first = host::save_screenshot(dir.string(), *frame, host::sharp_scale(*frame, 64, 48), &error);
    ASSERT_EQ(first, (dir / "brimvale-0001.png").string()) << error;
    EXPECT_TRUE(fs::exists(dir / "brimvale-0001-shown.png"));
    // Someone else's files with these names stay as they are.
    std::ofstream(dir / "brimvale-0007-shown.png") << "not ours";
    // Only a "-shown" file has the number 7, yet the next shot is 8: either of the two names takes
    // up a number.
    const std::string second = host::save_screenshot(dir.string(), *frame, host::sharp_scale(*frame, 64, 48), &error);
    EXPECT_EQ(second, (dir / "brimvale-0008.png").string()) << error;
    std::ifstream kept(dir / "brimvale-0007-shown.png");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "not ours");
    // The single-file writer also fails on a name that exists, instead of replacing the file.
    EXPECT_FALSE(host::write_indexed_png((dir / "brimvale-0001.png").string(), *frame, &error));
    EXPECT_EQ(host::save_screenshot((dir / "missing").string(), *frame, {}, &error), "");
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

TEST_F(Screenshot, ShownPictureIsTheSharpFourByThreeLook) {
    // Left half colour 1, right half colour 2, top row colour 3.
    std::memset(frame->dac, 0, sizeof frame->dac);
    // Entry n has its red, green and blue at 3n, 3n + 1 and 3n + 2, so colour 1 is full red, 2
    // full blue and 3 full green.
    frame->dac[3 * 1] = 63;
    frame->dac[3 * 2 + 2] = 63;
    frame->dac[3 * 3 + 1] = 63;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) frame->pixels[y * 320 + x] = y == 0 ? 3 : x < 160 ? 1 : 2;
    const host::RgbImage image = host::sharp_scale(*frame, 960, 720);
    ASSERT_EQ(image.width, 960);
    ASSERT_EQ(image.height, 720);
    auto at = [&](int x, int y) { return image.pixels[std::size_t(y) * 960 + std::size_t(x)]; };
    EXPECT_EQ(at(0, 0), 0xFF00FF00u);
    EXPECT_EQ(at(100, 360), 0xFFFF0000u);
    EXPECT_EQ(at(900, 719), 0xFF0000FFu);
    // The edge between the halves is one blend wide, not a smear: whole
    // blocks first, then one smooth pass.
    int blended = 0;
    // Row 360 comes from source row 100, far from the green top line. The edge between source
    // columns 159 and 160 falls at x = 480.
    for (int x = 0; x < 960; ++x) {
        const std::uint32_t p = at(x, 360);
        if (p != 0xFFFF0000u && p != 0xFF0000FFu) ++blended;
    }
    EXPECT_LE(blended, 2);
    const fs::path path = dir / "shown.png";
    std::string error;
    ASSERT_TRUE(host::write_rgb_png(path.string(), image, &error)) << error;
    const ReadPng r = read_png(path);
    EXPECT_EQ(r.width, 960u);
    EXPECT_EQ(r.height, 720u);
    EXPECT_EQ(r.colour_type, PNG_COLOR_TYPE_RGB);
}

TEST_F(Screenshot, NumbersGoOnPastFourDigits) {
    std::ofstream(dir / "brimvale-9999.png") << "not ours";
    std::ofstream(dir / "brimvale-123.png") << "not a shot's name";
    std::string error;
    const host::RgbImage shown = host::sharp_scale(*frame, 64, 48);
    EXPECT_EQ(host::save_screenshot(dir.string(), *frame, shown, &error), (dir / "brimvale-10000.png").string())
        << error;
    // The second save tells numeric order from text order: as text, 9999 sorts after 10000, and
    // the number 10000 would be chosen again.
    EXPECT_EQ(host::save_screenshot(dir.string(), *frame, shown, &error), (dir / "brimvale-10001.png").string())
        << error;
    EXPECT_TRUE(fs::exists(dir / "brimvale-10001-shown.png"));
}

// A write that fails (here past the file size limit, as on a full disk)
// is one line of ours with the reason, nothing of libpng's, and leaves no
// file, not even a temporary one.
TEST_F(Screenshot, FailedWriteSaysWhyAndLeavesNothing) {
    int err[2], result[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(result), 0);
    // The size limit, the ignored signal and the redirected stderr hold for a whole process, so a
    // child takes them on and the test runner stays as it was.
    const pid_t child = fork();
    if (child == 0) {
        dup2(err[1], 2);
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, whose
        // text is the "File too large" expected below.
        signal(SIGXFSZ, SIG_IGN);
        // The palette alone takes 256 * 3 = 768 bytes, so the indexed file cannot be finished
        // within 512.
        const struct rlimit limit = {512, 512};  // less than the palette
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const std::string name = host::save_screenshot(dir.string(), *frame, host::sharp_scale(*frame, 64, 48), &error);
        const std::string said = name.empty() ? error : "saved " + name;
        (void)!write(result[1], said.data(), said.size());
        // Leaves without running the fixture's TearDown, which would delete the folder the parent
        // has yet to inspect.
        _exit(0);
    }
    // The parent must drop its own write ends, or the reads below would never see the end of the
    // pipes and would wait forever.
    close(err[1]);
    close(result[1]);
    auto slurp = [](int fd) {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
        close(fd);
        return text;
    };
    const std::string said = slurp(result[0]);
    const std::string library = slurp(err[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(said, "cannot write " + (dir / "brimvale-0001.png").string() + ": File too large");
    EXPECT_EQ(library, "");
    EXPECT_TRUE(fs::is_empty(dir)) << fs::directory_iterator(dir)->path();
}

}  // namespace
