// Ctrl+F7 and Ctrl+F6 as the window calls them: recordings started and
// stopped during the show, numbered into the capture folder.
#include "host/capture/record_toggles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/pc.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, so the size and text checks report the
// loss.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordToggles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run at the same time out of
        // each other's folders.
        dir = fs::temp_directory_path() / ("brimvale-toggles-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Cleared but not created, because one test checks that the folder is still absent after a
        // refused recording.
        fs::remove_all(dir);
        machine::Config config;
        machine::power_on(config);
    }
    void TearDown() override {
        machine::power_off();
        fs::remove_all(dir);
    }
    fs::path dir;  // made by the first recording
};

TEST_F(RecordToggles, SoundRecordingsAreNumberedAndHoldWhatTheCardPlayedMeanwhile) {
    host::RecordToggles toggles(nullptr, dir.string(), false);
    const std::uint8_t before[3] = {1, 2, 3}, during[4] = {10, 20, 30, 40}, after[2] = {7, 7};
    testing::internal::CaptureStderr();
    // Played before the first toggle, so 1, 2, 3 must not turn up in the file.
    toggles.play(before, sizeof before, 21277.0);
    toggles.toggle_sound();
    toggles.play(during, sizeof during, 21277.0);
    toggles.toggle_sound();
    toggles.play(after, sizeof after, 21277.0);
    toggles.toggle_sound();  // nothing played: no file is left
    toggles.toggle_sound();
    EXPECT_TRUE(toggles.finish());
    const std::string said = testing::internal::GetCapturedStderr();
    const fs::path first = dir / "brimvale-0001.wav";
    const std::string wav = slurp(first);
    // The 44 header bytes are followed by one byte for each of the four samples, 48 in all. RIFF
    // wants a pad byte only after an odd count.
    ASSERT_EQ(wav.size(), 44u + 4u + 0u) << said;  // an even data chunk: no pad
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(44), std::string("\x0a\x14\x1e\x28"));
    EXPECT_FALSE(fs::exists(dir / "brimvale-0002.wav")) << "a recording of nothing leaves no file";
    EXPECT_NE(said.find("recording the sound into " + first.string()), std::string::npos) << said;
    EXPECT_NE(said.find("recorded the sound into " + first.string()), std::string::npos) << said;
    // The empty second recording still takes the number 2 in its message, though no file of that
    // name stays.
    EXPECT_NE(said.find((dir / "brimvale-0002.wav").string() + ": nothing recorded"), std::string::npos) << said;
}

TEST_F(RecordToggles, OnlyOneSoundCaptureAtATime) {
    host::RecordToggles toggles(nullptr, dir.string(), true);
    testing::internal::CaptureStderr();
    toggles.toggle_sound();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("--audio-capture"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir)) << "nothing made for a refused recording";
}

TEST_F(RecordToggles, VideoRecordingStartedMidShowIsAPlayableFileNumberedOn) {
    if (std::system("command -v ffmpeg > /dev/null && command -v ffprobe > /dev/null") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // recording starts. Its number 5 makes the next one 6, although 1 to 4 are free.
    std::ofstream(dir / "brimvale-0005.mkv") << "an earlier recording";
    brimvale::pc::bios_set_video_mode(0x13);
    host::RecordToggles toggles(nullptr, dir.string(), false);
    testing::internal::CaptureStderr();
    toggles.toggle_video();
    // Some frames of the machine's clock; the card plays meanwhile.
    const std::uint8_t block[420] = {};
    // 420 samples at 21277 a second last about 19.7 ms, close to the 20 ms sleep, so the sound
    // roughly keeps pace with the clock. Forty rounds take at least 800 ms.
    for (int i = 0; i < 40; ++i) {
        toggles.play(block, sizeof block, 21277.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    toggles.toggle_video();
    EXPECT_TRUE(toggles.finish());
    const std::string said = testing::internal::GetCapturedStderr();
    const fs::path file = dir / "brimvale-0006.mkv";
    EXPECT_NE(said.find("recording the video into " + file.string()), std::string::npos) << said;
    EXPECT_NE(said.find("recorded " + file.string()), std::string::npos) << said;
    EXPECT_EQ(slurp(dir / "brimvale-0005.mkv"), "an earlier recording");
    // Error output goes into the same file as the packet count, so a failed probe's reason appears
    // in the assertion message.
    const std::string probe = "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                              "stream=nb_read_packets -of csv=p=0 '" + file.string() + "' > '" +
                              (dir / "probe.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(probe.c_str()), 0) << slurp(dir / "probe.txt");
    // atoi gives 0 for text that does not start with a number, so an error message in place of the
    // count fails here too.
    EXPECT_GT(std::atoi(slurp(dir / "probe.txt").c_str()), 10) << slurp(dir / "probe.txt");
}

}  // namespace
