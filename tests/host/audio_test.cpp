// The host's audio sinks: the capture file and the plain fallbacks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <iterator>
#include <string>
#include <vector>

#include "host/audio.h"
#include "../test_support.h"

using test_support::le16;
using test_support::le32;
using test_support::read_file;
namespace {



// Unique to this process: other runs of the suite may share the folder.
std::string temp_path(const char* name) {
    return testing::TempDir() + "brimvale_" + std::to_string(getpid()) + "_" + name;
}

struct CaptureCase {
    double card_rate;
    std::uint32_t header_rate;
    std::size_t bytes;
    friend void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.header_rate << " Hz, " << c.bytes << " bytes"; }
};

class AudioCapture : public testing::TestWithParam<CaptureCase> {};

// The file holds the exact bytes, 8-bit unsigned mono, at the card's
// true rate rounded to whole hertz.
TEST_P(AudioCapture, WritesTheCardsBytesAtItsRate) {
    // ctest runs the cases side by side: each has its own file.
    const std::string path = temp_path(("capture_" + std::to_string(GetParam().header_rate) + ".wav").c_str());
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < GetParam().bytes; ++i) bytes.push_back(std::uint8_t(i * 31 + (i >> 8)));
    {
        host::AudioOptions options;
        options.headless = true;
        options.capture_path = path;
        std::string message;
        auto sink = host::open_audio(options, &message);
        ASSERT_TRUE(sink);
        EXPECT_EQ(message, "");
        for (std::size_t at = 0; at < bytes.size(); at += 42)
            sink->play(bytes.data() + at, std::min<std::size_t>(42, bytes.size() - at), GetParam().card_rate);
    }
    const std::vector<std::uint8_t> file = read_file(path);
    // An odd data chunk is followed by a pad byte that only RIFF counts.
    const std::size_t pad = bytes.size() & 1;
    ASSERT_EQ(file.size(), 44 + bytes.size() + pad);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(le32(file, 4), 36 + bytes.size() + pad);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(file, 16), 16u);
    EXPECT_EQ(le16(file, 20), 1);   // PCM
    EXPECT_EQ(le16(file, 22), 1);   // mono
    EXPECT_EQ(le32(file, 24), GetParam().header_rate);
    EXPECT_EQ(le32(file, 28), GetParam().header_rate);
    EXPECT_EQ(le16(file, 32), 1);
    EXPECT_EQ(le16(file, 34), 8);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(le32(file, 40), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + 44));
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioCapture,
                         testing::Values(CaptureCase{8000.0, 8000, 200000}, CaptureCase{1000000.0 / 62, 16129, 200001},
                                         CaptureCase{1000000.0 / 47, 21277, 100}));

TEST(Audio, ACaptureFileThatCannotBeCreatedIsReported) {
    host::AudioOptions options;
    options.headless = true;
    options.capture_path = temp_path("no/such/folder/capture.wav");
    std::string message;
    auto sink = host::open_audio(options, &message);
    EXPECT_FALSE(sink);
    EXPECT_NE(message.find("no/such/folder/capture.wav"), std::string::npos) << message;
}

TEST(Audio, HeadlessPlaysIntoTheNullSink) {
    host::AudioOptions options;
    options.headless = true;
    std::string message;
    auto sink = host::open_audio(options, &message);
    ASSERT_TRUE(sink);
    EXPECT_EQ(message, "");
    const std::uint8_t silence[64] = {};
    sink->play(silence, sizeof silence, 8000);
    EXPECT_EQ(host::audio_stats().device_rate, 0);
}

// With no audio driver that can open, the sink still takes the bytes and
// says plainly that nothing is heard.
TEST(Audio, NoDeviceFallsBackToSilenceWithAMessage) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    host::AudioOptions options;
    std::string message;
    auto sink = host::open_audio(options, &message);
    ASSERT_TRUE(sink);
    EXPECT_EQ(message.rfind("no audio device: ", 0), 0u) << message;
    EXPECT_NE(message.find("; playing silently"), std::string::npos) << message;
    const std::uint8_t silence[64] = {};
    sink->play(silence, sizeof silence, 8000);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

}  // namespace
