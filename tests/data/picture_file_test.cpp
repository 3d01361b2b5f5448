// The picture file as the demo reads it, the blend images as the plasma
// part mixes them, and the data tool's reproducibility and checks.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/data/picture_file.h"
#include "tools/data/pictures/pictures.h"

namespace fs = std::filesystem;
using namespace brimvale;
using namespace brimvale::data;

namespace {

std::vector<std::uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("brimvale-data-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

int run_tool(const std::string& args, const fs::path& log) {
    std::string command = std::string(BRIMVALE_DATA_TOOL) + " " + args + " >" + log.string() + " 2>&1";
    return std::system(command.c_str());
}

// Built once for the whole suite: every test below reads the same bytes.
const std::vector<std::uint8_t>& picture_file() {
    static const std::vector<std::uint8_t> file = build_picture_file();
    return file;
}

const std::uint8_t* blend_image(int k) { return picture_file().data() + kBlendImagesOffset + (k - 1) * 64000; }

}  // namespace

TEST(PictureFile, LayoutIsSixteenPalettedPicturesThenFourImages) {
    const auto& file = picture_file();
    ASSERT_EQ(file.size(), kPictureFileBytes);
    EXPECT_EQ(16 * kPictureRecordBytes, kBlendImagesOffset);
    EXPECT_EQ(kBlendImagesOffset + 4 * 64000, kPictureFileBytes);
    for (int n = 1; n <= kPictureCount; ++n) {
        SCOPED_TRACE(n);
        const std::uint8_t* palette = file.data() + (n - 1) * kPictureRecordBytes;
        // Every palette component is a 6-bit DAC value.
        for (int i = 0; i < 768; ++i) ASSERT_LE(palette[i], 63) << "entry " << i / 3;
    }
    // Records hold each picture's palette then its image; the first and the
    // last record pin the order down.
    for (int n : {1, 16}) {
        SCOPED_TRACE(n);
        const std::uint8_t* record = file.data() + (n - 1) * kPictureRecordBytes;
        IndexedPicture expected = make_picture(n);
        EXPECT_TRUE(std::equal(expected.palette.begin(), expected.palette.end(), record));
        EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), record + 768));
    }
}

TEST(PictureFile, PicturesAreDistinctAndUseTheirPalettes) {
    const auto& file = picture_file();
    for (int n = 1; n <= kPictureCount; ++n) {
        SCOPED_TRACE(n);
        const std::uint8_t* record = file.data() + (n - 1) * kPictureRecordBytes;
        std::vector<bool> used(256, false);
        for (int i = 0; i < 64000; ++i) used[record[768 + i]] = true;
        int count = 0;
        for (bool u : used) count += u;
        // A real picture spreads over its palette, not a handful of colours.
        EXPECT_GE(count, 64);
        for (int m = 1; m < n; ++m) {
            const std::uint8_t* other = file.data() + (m - 1) * kPictureRecordBytes;
            EXPECT_FALSE(std::equal(record, record + kPictureRecordBytes, other)) << "same as picture " << m;
        }
    }
}

// The pictures that part three turns show copies of themselves round the
// frame, so each one's right edge must run on into its left edge and its
// foot into its top: the step across the wrap may be no larger than the
// picture's own steps between neighbouring pixels.
TEST(Pictures, TurnedPicturesTileWithoutSeams) {
    for (int n : {1, 6, 8, 12, 14}) {
        SCOPED_TRACE(n);
        const std::uint8_t* record = picture_file().data() + (n - 1) * kPictureRecordBytes;
        const std::uint8_t* pixels = record + 768;
        auto step = [&](int x0, int y0, int x1, int y1) {
            const std::uint8_t* a = record + 3 * pixels[y0 * 320 + x0];
            const std::uint8_t* b = record + 3 * pixels[y1 * 320 + x1];
            return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
        };
        double within_x = 0, across_x = 0, within_y = 0, across_y = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 319; ++x) within_x += step(x, y, x + 1, y);
            across_x += step(319, y, 0, y);
        }
        for (int x = 0; x < 320; ++x) {
            for (int y = 0; y < 199; ++y) within_y += step(x, y, x, y + 1);
            across_y += step(x, 199, x, 0);
        }
        EXPECT_LT(across_x / 200, 1.5 * within_x / (319 * 200) + 1.0);
        EXPECT_LT(across_y / 320, 1.5 * within_y / (320 * 199) + 1.0);
    }
}

TEST(BlendImages, AveragedImagesStayInsideTheRampsTheyAreDrawnFor) {
    // Shown as (plasma + value) / 2 with plasma up to 64: a value above 191
    // could carry the sum past 255 into the black start of the upper blue
    // ramp, and would wrap in a byte-wide mix.
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const std::uint8_t* image = blend_image(k);
        int lettering = 0;
        for (int i = 0; i < 64000; ++i) {
            ASSERT_LE(image[i], 191) << "pixel " << i;
            lettering += image[i] >= 128;
        }
        EXPECT_GT(lettering, 1500);  // something that shines
    }
}

TEST(BlendImages, OverlaidImageKeepsPlasmaVisibleAroundItsShapes) {
    const std::uint8_t* image = blend_image(4);
    int transparent = 0, black = 0, blue = 0;
    for (int i = 0; i < 64000; ++i) {
        transparent += image[i] == 0;
        black += image[i] == 1;
        blue += image[i] >= 128;
    }
    EXPECT_GT(transparent, 32000);  // the plasma still shows over half the frame
    EXPECT_GT(black, 4000);         // the outlines
    EXPECT_GT(blue, 300);           // drawn in the range that turns pure blue
    // A picture over the whole frame: every part of it holds both the
    // image and the plasma.
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 4; ++tx) {
            int open = 0, drawn = 0;
            for (int y = ty * 50; y < ty * 50 + 50; ++y)
                for (int x = tx * 80; x < tx * 80 + 80; ++x) (image[y * 320 + x] == 0 ? open : drawn) += 1;
            EXPECT_GT(open, 400) << "tile " << tx << "," << ty;
            EXPECT_GT(drawn, 400) << "tile " << tx << "," << ty;
        }
}

TEST(DataTool, FreshBuildReproducesTheShippedFiles) {
    const fs::path shipped = BRIMVALE_DATA_DIR;
    if (!fs::exists(shipped / kPictureFileName)) GTEST_SKIP() << "no shipped data in " << shipped;
    EXPECT_EQ(picture_file(), read_all(shipped / kPictureFileName)) << "rebuild data/ with brimvale-data build";
    TempDir dir;
    int rc = run_tool("build " + dir.path.string(), dir.path / "log");
    ASSERT_TRUE(fs::exists(dir.path / kPictureFileName)) << read_all(dir.path / "log").data();
    EXPECT_EQ(read_all(dir.path / kPictureFileName), read_all(shipped / kPictureFileName));
    if (fs::exists(shipped / kMusicFileName)) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(read_all(dir.path / kMusicFileName), read_all(shipped / kMusicFileName));
    }
}

TEST(DataTool, SumsCoverTheCheckedBytesOnly) {
    TempDir dir;
    std::vector<std::uint8_t> music(kMusicCheckedBytes + 100, 1);
    std::vector<std::uint8_t> pictures(kPictureFileBytes + 100, 2);
    // Bytes past the checked lengths never count.
    for (std::size_t i = kMusicCheckedBytes; i < music.size(); ++i) music[i] = 200;
    for (std::size_t i = kPictureFileBytes; i < pictures.size(); ++i) pictures[i] = 200;
    music[0] = 255;
    write_all(dir.path / kMusicFileName, music);
    write_all(dir.path / kPictureFileName, pictures);
    std::string error;
    auto sums = compute_sums(dir.path, error);
    ASSERT_TRUE(sums) << error;
    EXPECT_EQ(sums->music, kMusicCheckedBytes - 1 + 255);
    EXPECT_EQ(sums->total, sums->music + 2 * kPictureFileBytes);
}

TEST(DataTool, SumsRefuseMissingOrShortFiles) {
    struct Case {
        const char* name;
        std::size_t music_bytes, picture_bytes;  // 0: file absent
        const char* message;
    };
    const Case cases[] = {
        {"no music", 0, kPictureFileBytes, "cannot open"},
        {"no pictures", kMusicCheckedBytes, 0, "cannot open"},
        {"short music", kMusicCheckedBytes - 1, kPictureFileBytes, "too short"},
        {"short pictures", kMusicCheckedBytes, kPictureFileBytes - 1, "too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.music_bytes) write_all(dir.path / kMusicFileName, std::vector<std::uint8_t>(c.music_bytes, 1));
        if (c.picture_bytes) write_all(dir.path / kPictureFileName, std::vector<std::uint8_t>(c.picture_bytes, 1));
        std::string error;
        EXPECT_FALSE(compute_sums(dir.path, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // The tool reports the same failure and a failing status.
        EXPECT_NE(run_tool("sums " + dir.path.string(), dir.path / "log"), 0);
    }
}

// Help goes to standard output and writes nothing, whatever command it
// follows; "png --help" once made a folder of that name.
TEST(DataTool, HelpWritesNothingButTheUsage) {
    TempDir dir;
    const fs::path out = dir.path / "out.txt", err = dir.path / "err.txt";
    auto run = [&](const std::string& args) {
        const std::string command = "cd '" + dir.path.string() + "' && " + BRIMVALE_DATA_TOOL + " " + args + " >'" +
                                    out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* args : {"--help", "-h", "build --help", "png --help", "png -h", "sums --help", "png x --help"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args), 0);
        EXPECT_EQ(slurp(out).rfind("usage: brimvale-data", 0), 0u);
        EXPECT_EQ(slurp(err), "");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
    }
    for (const char* args : {"--bogus", "png --bogus", "png -x out", "sums", "build a b", "paint out"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args), 2);
        EXPECT_EQ(slurp(out), "");
        const std::string e = slurp(err);
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
    }
}
