// The whole chain, from outside: the demo binary run headless (in virtual
// time, as fast as the host computes it) records what its sound card
// played, and that equals the XM tool's
// render of the same module at the same rate, byte for byte, for as many
// blocks as the run played.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "../test_support.h"

using test_support::le32;
using test_support::read_file;
namespace {

const std::string kBinary = std::string(BRIMVALE_BINARY_DIR) + "/host/brimvale";
const std::string kXmTool = std::string(BRIMVALE_BINARY_DIR) + "/tools/xm/brimvale-xm";
const std::string kData = BRIMVALE_DATA_DIR;

// The longest transfer: 15999 bytes at the slowest tempo the driver can be
// given; a tempo of 32 and above (all the player sets) stays within 3300.
constexpr std::size_t kLongestTransfer = 16000;



struct Wav {
    std::uint32_t rate = 0;
    std::vector<std::uint8_t> data;
};

// An 8-bit mono PCM file with its data chunk right after the format chunk.
::testing::AssertionResult parse_wav(const std::vector<std::uint8_t>& file, Wav* wav) {
    if (file.size() < 44) return ::testing::AssertionFailure() << "no WAV header (" << file.size() << " bytes)";
    if (std::string(file.begin(), file.begin() + 4) != "RIFF" ||
        std::string(file.begin() + 8, file.begin() + 16) != "WAVEfmt " ||
        std::string(file.begin() + 36, file.begin() + 40) != "data")
        return ::testing::AssertionFailure() << "not a plain WAV file";
    if (file[20] != 1 || file[22] != 1 || file[34] != 8)
        return ::testing::AssertionFailure() << "not 8-bit mono PCM";
    const std::uint32_t size = le32(file, 40);
    // An odd data chunk is followed by one pad byte.
    if (size != file.size() - 44 - (size & 1)) return ::testing::AssertionFailure() << "data size " << size << " in a file of " << file.size();
    wav->rate = le32(file, 24);
    wav->data.assign(file.begin() + 44, file.begin() + 44 + size);
    return ::testing::AssertionSuccess();
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RateCase {
    char key;
    std::uint32_t rate;
    std::uint32_t card_rate;
    friend void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate << " Hz"; }
};

class CaptureInvariant : public testing::TestWithParam<RateCase> {};

TEST_P(CaptureInvariant, CardBytesEqualTheRender) {
    const RateCase& c = GetParam();
    const std::string dir = testing::TempDir() + "brimvale_" + std::to_string(getpid()) + "_";
    const std::string capture = dir + "capture_" + std::to_string(c.rate) + ".wav";
    const std::string render = dir + "render_" + std::to_string(c.rate) + ".wav";
    const std::string log = dir + "run_" + std::to_string(c.rate) + ".log";
    std::remove(capture.c_str());

    const std::string demo = "cd '" + kData + "' && timeout 600 '" + kBinary + "' --headless --setup 251" +
                             c.key + " --audio-capture '" + capture + "' < /dev/null > '" + log + "' 2>&1";
    ASSERT_EQ(run(demo), 0) << demo << "\n" << std::string(read_file(log).begin(), read_file(log).end());

    Wav played;
    ASSERT_TRUE(parse_wav(read_file(capture), &played));
    EXPECT_EQ(played.rate, c.card_rate);
    ASSERT_GT(played.data.size(), std::size_t(c.card_rate)) << "the run played less than a second";

    const double seconds = double(played.data.size()) / c.card_rate + 1.0;
    const std::string tool = "cd '" + kData + "' && '" + kXmTool + "' render brimvale.bv1 '" + render +
                             "' --rate " + std::to_string(c.rate) + " --seconds " + std::to_string(seconds) +
                             " > '" + log + "' 2>&1";
    ASSERT_EQ(run(tool), 0) << tool;
    Wav rendered;
    ASSERT_TRUE(parse_wav(read_file(render), &rendered));
    EXPECT_EQ(rendered.rate, c.card_rate);

    // Every transfer the run played in full matches; only the last one,
    // cut short when the speaker went off at the end, may differ, and
    // then only by silence.
    const std::size_t n = std::min(played.data.size(), rendered.data.size());
    std::size_t same = 0;
    while (same < n && played.data[same] == rendered.data[same]) ++same;
    EXPECT_GE(same + kLongestTransfer, played.data.size())
        << "first difference at byte " << same << " of " << played.data.size();
    for (std::size_t i = same; i < played.data.size(); ++i)
        ASSERT_EQ(played.data[i], 0x80) << "byte " << i << " after the first difference is not silence";
    std::remove(capture.c_str());
    std::remove(render.c_str());
    std::remove(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(Rates, CaptureInvariant,
                         testing::Values(RateCase{'1', 8000, 8000}, RateCase{'2', 16000, 16129},
                                         RateCase{'3', 21000, 21277}),
                         [](const testing::TestParamInfo<RateCase>& info) {
                             return std::to_string(info.param.rate);
                         });

// A port where no card answers: the demo stops with a line naming it and
// gives the terminal back.
TEST(CaptureRun, NoCardAtThePortStopsTheDemo) {
    const std::string log = testing::TempDir() + "brimvale_" + std::to_string(getpid()) + "_nocard.log";
    const std::string demo = "cd '" + kData + "' && timeout 60 '" + kBinary +
                             "' --headless --speed 20 --setup 3513 < /dev/null > '" + log + "' 2>&1";
    EXPECT_EQ(run(demo), 1) << "a stop before the show is a failure";
    const std::vector<std::uint8_t> out = read_file(log);
    const std::string text(out.begin(), out.end());
    EXPECT_NE(text.find("Port:230 IRQ:5 DMA:1 Mixing:21000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("port 230"), std::string::npos) << text;
    std::remove(log.c_str());
}

}  // namespace
