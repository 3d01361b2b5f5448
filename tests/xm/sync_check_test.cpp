// The timeline check: a small show that passes, the same show broken one
// rule at a time, and the shipped song.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "parts/sync_codes.h"
#include "platform/dsp_rate.h"
#include "tests/music/module_builder.h"
#include "tools/xm/sync_check.h"

namespace brimvale {
namespace {

constexpr int kSyncChannel = 3;

test::Cell sync_cell(int row, std::uint8_t effect, std::uint8_t parameter, int channel = kSyncChannel) {
    return {row, channel, test::note(0, kSyncInstrument, 0, effect, parameter)};
}
test::Cell flags(int row, std::uint8_t bits) { return sync_cell(row, kSyncEffectFlags, bits); }
test::Cell picture(int row, std::uint8_t n) { return sync_cell(row, kSyncEffectPicture, n); }
test::Cell scene(int row, std::uint8_t command) { return sync_cell(row, kSyncEffectScene, command); }

// One image, a tunnel with a flash, one picture, and the end; silent, so
// the fade never cuts a note. At speed 6 a row lasts 0.12 s.
test::Module small_show(int part_three_end_row = 40, std::uint16_t speed = 6) {
    test::Module m;
    m.channels = 4;
    m.speed = speed;
    test::Instrument held;
    held.samples = {test::constant_sample(90, 64)};
    m.instruments = {held};
    std::vector<test::Cell> cells = {
        flags(0, kSyncNextImage),     flags(4, kSyncEndPartOne), flags(8, kSyncRedFlash),
        picture(12, kSyncPartEndPicture), picture(16, 1),
    };
    if (part_three_end_row >= 0) cells.push_back(picture(part_three_end_row, kSyncPartEndPicture));
    m.patterns = {test::Pattern{128, cells}};
    return m;
}

// The module's events checked against its sound, at 21000 Hz as the tool does.
std::vector<xmtool::Finding> check(const std::vector<std::uint8_t>& bytes) {
    static LoadReport report;
    std::string error;
    EXPECT_TRUE(xmtool::load_for_tool(bytes, report, error)) << error;
    const std::vector<xmtool::SyncEvent> events = xmtool::song_sync_events(21000, 1000000);
    bool looped = false;
    const std::vector<std::uint8_t> stream = xmtool::render_stream(21000, 0, 21000u * 600, &looped);
    EXPECT_TRUE(looped) << "the song does not come back to its start";
    std::vector<xmtool::Finding> findings =
        xmtool::check_timeline(xmtool::sync_timeline(events), stream, double(card_playback_rate(21000)));
    release_module();
    return findings;
}
std::vector<xmtool::Finding> check(const test::Module& m) { return check(test::build(m)); }

std::string lines(const std::vector<xmtool::Finding>& findings) {
    std::string out;
    for (const xmtool::Finding& f : findings) out += std::to_string(f.seconds) + " " + f.text + "\n";
    return out;
}

TEST(SyncCheck, SmallShowPasses) { EXPECT_EQ(lines(check(small_show())), ""); }

// Each case adds a few cells to the small show (or changes it) so that it
// breaks one rule, and expects that rule's one line.
TEST(SyncCheck, EachRuleOnAShowThatBreaksIt) {
    struct Case {
        const char* rule;
        test::Module module;
        std::vector<test::Cell> extra;
        const char* finding;
    };
    test::Module sounding = small_show();
    sounding.patterns[0].cells.push_back({0, 0, test::note(49, 1)});  // a looped note, never released
    const Case cases[] = {
        {"slow spin cut by the next picture", small_show(), {scene(17, kSceneSlowSpinUp), picture(24, 2)},
         "slow spin up cut by picture 2 at"},
        {"zoom cut", small_show(), {scene(17, kSceneZoom), picture(18, 2)}, "zoom cut by picture 2 at"},
        {"slow spin left askew", small_show(60), {scene(17, kSceneSlowSpinDown), picture(44, 2)},
         "slow spin down stops"},
        {"wave smear left on screen", small_show(), {scene(17, kSceneWaveLeft)}, "wave left leaves its smear"},
        {"fast spin ends tilted", small_show(), {scene(17, kSceneSpinUp), picture(32, 2)},
         "degrees from upright at"},
        {"fast spin ends upright off the downbeat", small_show(), {scene(18, kSceneSpinDown), picture(36, 2)},
         "on row 36, not on a downbeat (picture 2)"},
        {"part three runs long without an event", small_show(100), {}, "part three: 9.95 s without an event"},
        {"part three never ends", small_show(-1), {}, "part three never ends"},
        {"the fade ends over a held note", sounding, {}, "the show ends while the music sounds at"},
        {"a scene command in part one", small_show(), {scene(1, kSceneWaveRight)}, "does nothing in part one"},
        {"a flash during a flash", small_show(40, 2), {flags(17, kSyncFlash), flags(18, kSyncFlash)},
         "does nothing in part three, a flash still runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        test::Module m = c.module;
        for (const test::Cell& cell : c.extra) m.patterns[0].cells.push_back(cell);
        const std::vector<xmtool::Finding> findings = check(m);
        ASSERT_EQ(findings.size(), 1u) << lines(findings);
        EXPECT_NE(findings[0].text.find(c.finding), std::string::npos) << lines(findings);
    }
}

// The same show passes again once the picture comes after the effect: the
// rules measure the effect, not just its presence.
TEST(SyncCheck, EffectsGivenTheirTimePass) {
    const std::vector<std::vector<test::Cell>> fine = {
        {scene(17, kSceneSlowSpinUp), picture(35, 2)},   // 18 rows = 2.16 s
        {scene(17, kSceneZoom), picture(20, 2)},
        {scene(17, kSceneWaveLeft), picture(28, 2)},     // 0.62 s of wave, then 0.7 s at most
        {scene(20, kSceneSpinUp), picture(32, 2)},       // 12 rows = 72 ticks, two turns
    };
    for (const std::vector<test::Cell>& extra : fine) {
        test::Module m = small_show();
        for (const test::Cell& cell : extra) m.patterns[0].cells.push_back(cell);
        EXPECT_EQ(lines(check(m)), "") << "scene " << int(extra[0].cell.parameter);
    }
}

// The shipped song: nothing to report.
TEST(SyncCheck, ShippedSongPasses) {
    const std::filesystem::path path = std::filesystem::path(BRIMVALE_DATA_DIR) / kMusicFileName;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::vector<std::uint8_t> bytes(4 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    EXPECT_EQ(lines(check(bytes)), "");
}

// The tool: one line a finding and a count, exit status 1; 0 on a pass.
TEST(SyncCheck, ToolExitsByTheFindings) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sync_check_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    test::Module cut = small_show();
    cut.patterns[0].cells.push_back(scene(17, kSceneZoom));
    cut.patterns[0].cells.push_back(picture(18, 2));
    const struct {
        const char* name;
        test::Module module;
        int status;
        const char* last_line;
    } cases[] = {{"pass.xm", small_show(), 0, "0 findings\n"}, {"cut.xm", cut, 1, "1 finding\n"}};
    for (const auto& c : cases) {
        const std::filesystem::path xm = dir / c.name, out = dir / "out.txt";
        const std::vector<std::uint8_t> bytes = test::build(c.module);
        std::FILE* f = std::fopen(xm.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        const std::string command =
            std::string("'") + BRIMVALE_XM_TOOL + "' sync --check '" + xm.string() + "' >'" + out.string() + "'";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << c.name;
        std::FILE* in = std::fopen(out.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), in));
        std::fclose(in);
        EXPECT_TRUE(text.ends_with(c.last_line)) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.status + 1) << text;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brimvale
