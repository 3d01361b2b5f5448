#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../test_support.h"
#include "app/data_files.h"
#include "app/data_sums.h"
#include "platform/demo_state.h"

namespace fs = std::filesystem;
using namespace brimvale;

using test_support::read_file;
namespace {


void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs the data calls in a scratch folder holding copies of the shipped
// files, changed by the case.
class DataFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        music = read_file(fs::path(BRIMVALE_DATA_DIR) / "brimvale.bv1");
        pictures = read_file(fs::path(BRIMVALE_DATA_DIR) / "brimvale.bv");
        if (music.size() < std::size_t(kMusicCheckedBytes) || pictures.size() != std::size_t(kPictureFileBytes))
            GTEST_SKIP() << "shipped data files not built yet";
        dir = fs::temp_directory_path() / ("brimvale-data-" + std::to_string(getpid()));
        fs::create_directories(dir);
        old = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override {
        if (!dir.empty()) {
            fs::current_path(old);
            fs::remove_all(dir);
        }
    }
    void write_both() {
        write_file("brimvale.bv1", music);
        write_file("brimvale.bv", pictures);
    }
    std::vector<std::uint8_t> music, pictures;
    fs::path dir, old;
};

}  // namespace

TEST_F(DataFilesTest, ShippedFilesMatchTheExpectedSums) {
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < kMusicCheckedBytes; ++i) total += music[i];
    EXPECT_EQ(total, kExpectedMusicSum) << "app/data_sums.h is out of step with data/brimvale.bv1";
    for (std::uint8_t b : pictures) total += b;
    EXPECT_EQ(total, kExpectedTotalSum) << "app/data_sums.h is out of step with data/";
    write_both();
    EXPECT_TRUE(check_data_files());
}

TEST_F(DataFilesTest, ChangesThatKeepTheSumPassAndOthersFail) {
    struct Case { const char* what; bool passes; void (*change)(std::vector<std::uint8_t>&, std::vector<std::uint8_t>&); };
    const Case cases[] = {
        {"bytes appended to the picture file", true, [](auto&, auto& p) { p.push_back(7); }},
        {"bytes after the checked part of the music", true, [](auto& m, auto&) { m.push_back(9); m.push_back(1); }},
        {"two bytes exchanged", true, [](auto&, auto& p) { std::swap(p[10], p[20000]); }},
        {"one byte changed", false, [](auto&, auto& p) { p[5] = std::uint8_t(p[5] + 1); }},
        {"music byte moved to the pictures", false, [](auto& m, auto& p) { m[0] = std::uint8_t(m[0] - 1); p[0] = std::uint8_t(p[0] + 1); }},
        {"picture file one byte short", false, [](auto&, auto& p) { p.pop_back(); }},
        {"music file short", false, [](auto& m, auto&) { m.resize(1000); }},
    };
    const auto music0 = music, pictures0 = pictures;
    for (const Case& c : cases) {
        music = music0;
        pictures = pictures0;
        c.change(music, pictures);
        write_both();
        EXPECT_EQ(check_data_files(), c.passes) << c.what;
    }
    fs::remove("brimvale.bv");
    EXPECT_FALSE(check_data_files()) << "picture file missing";
}

TEST_F(DataFilesTest, PictureBankFollowsTheFileLayout) {
    for (int n = 1; n <= 16; ++n) {
        pictures[std::size_t(64768 * (n - 1))] = std::uint8_t(n);           // palette n, first byte
        pictures[std::size_t(64768 * (n - 1) + 768)] = std::uint8_t(100 + n);  // image n, first byte
    }
    pictures[1036287] = 77;   // last byte of picture 16's image
    pictures[1036288] = 88;   // blend image 1, first byte
    pictures[1292287] = 99;   // blend image 4, last byte
    write_both();
    reset_demo_state();
    ASSERT_TRUE(load_picture_bank());
    EXPECT_EQ(demo.picture_palettes[0], nullptr);
    EXPECT_EQ(demo.picture_images[0], nullptr);
    for (int n = 1; n <= 16; ++n) {
        EXPECT_EQ(demo.picture_palettes[n][0], n);
        EXPECT_EQ(demo.picture_images[n][0], 100 + n);
    }
    EXPECT_EQ(demo.picture_images[16][63999], 77);
    EXPECT_EQ(demo.blend_images[1][0], 88);
    EXPECT_EQ(demo.blend_images[4][63999], 99);
    for (int i = 0; i < kFrameBytes; ++i) ASSERT_EQ(demo.blend_images[0][i], 0);
}
