#include "host/capture/capture_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("brimvale-capture-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CaptureFolder, MadeWhenTheFirstCaptureIsTaken) {
    TempDir t;
    const fs::path dir = t.path / "capture";
    std::string error;
    const std::string name = host::claim_capture_name(dir.string(), "mkv", &error);
    EXPECT_EQ(name, (dir / "brimvale-0001.mkv").string()) << error;
    EXPECT_TRUE(fs::is_regular_file(name));
    // One level only: a folder in a missing folder is not made.
    EXPECT_EQ(host::claim_capture_name((t.path / "a" / "b").string(), "mkv", &error), "");
    EXPECT_NE(error.find("a/b"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(t.path / "a"));
}

TEST(CaptureFolder, NumbersGoOnFromTheHighestOfEachKindAndNeverOverAFile) {
    TempDir t;
    write(t.path / "brimvale-0007.mkv", "an older recording");
    write(t.path / "brimvale-0002.mkv", "another");
    write(t.path / "brimvale-0003.wav", "a sound");
    write(t.path / "brimvale-0042.png", "a screenshot is not a recording");
    write(t.path / "brimvale-0050.mkv.part", "not a recording's name");
    std::string error;
    EXPECT_EQ(host::claim_capture_name(t.path.string(), "mkv", &error), (t.path / "brimvale-0008.mkv").string());
    EXPECT_EQ(host::claim_capture_name(t.path.string(), "mkv", &error), (t.path / "brimvale-0009.mkv").string())
        << "a name once taken is not handed out again";
    EXPECT_EQ(host::claim_capture_name(t.path.string(), "wav", &error), (t.path / "brimvale-0004.wav").string());
    EXPECT_EQ(read(t.path / "brimvale-0007.mkv"), "an older recording");
    EXPECT_EQ(fs::file_size(t.path / "brimvale-0008.mkv"), 0u);
}

TEST(CaptureFolder, ProblemsSaidBeforeTheStart) {
    TempDir t;
    write(t.path / "file", "x");
    struct Case {
        fs::path dir;
        const char* problem;  // what the message holds, empty for none
    } cases[] = {
        {t.path, ""},
        {t.path / "new", ""},
        {t.path / "file", "is not a folder"},
        {t.path / "missing" / "new", "cannot be made"},
    };
    for (const Case& c : cases) {
        const std::string problem = host::capture_folder_problem(c.dir.string());
        if (*c.problem == '\0') EXPECT_EQ(problem, "") << c.dir;
        else EXPECT_NE(problem.find(c.problem), std::string::npos) << c.dir << ": " << problem;
    }
}

TEST(CaptureFolder, ScreenshotPairNamesBothFiles) {
    EXPECT_EQ(host::screenshot_pair("capture/brimvale-0003.png"),
              "capture/brimvale-0003.png and capture/brimvale-0003-shown.png");
}

}  // namespace
