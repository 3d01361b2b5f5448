// Brimvale's module as shipped: its size, its sync timeline, how it mixes,
// and that other players read it the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "parts/sync_codes.h"
#include "tools/data/song/song.h"
#include "tools/data/song/xm_builder.h"

#include "tools/xm/xm_report.h"
#if BRIMVALE_HAVE_LIBXMP
#include <xmp.h>
#endif

namespace brimvale::song {
namespace {

constexpr std::size_t kCheckedBytes = 779552;

const std::vector<std::uint8_t>& module_bytes() {
    static const std::vector<std::uint8_t> bytes = build_brimvale_module();
    return bytes;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

TEST(BrimvaleModule, IsTheSameEveryTime) {
    EXPECT_EQ(build_brimvale_module(), module_bytes());
    // Any change to the score or the synthesis changes this; so does a
    // compiler or machine that rounds differently, which must never happen.
    // After a deliberate change, set the new value here and rebuild the
    // shipped data.
    EXPECT_EQ(fnv1a(module_bytes()), 0xe69fa13ed90aa51eull) << std::hex << fnv1a(module_bytes());
}

TEST(BrimvaleModule, FillsTheCheckedBytesWithSampleData) {
    const std::vector<std::uint8_t>& file = module_bytes();
    ASSERT_GE(file.size(), kCheckedBytes);
    const Module m = read_xm(file);
    // Written back it is the same file: nothing trails the instruments.
    EXPECT_EQ(write_xm(m), file);
    std::size_t sample_bytes = 0, long_loops = 0;
    for (const Instrument& ins : m.instruments) {
        const Sample& s = ins.sample;
        sample_bytes += s.frames.size() * (s.sixteen_bit ? 2 : 1);
        if (s.sixteen_bit && s.loop != Loop::none && s.loop_length >= 16384) ++long_loops;
        // No sample is padding: each one moves.
        std::int32_t low = 0, high = 0;
        for (std::int16_t v : s.frames) {
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
        EXPECT_GT(high - low, s.sixteen_bit ? 30000 : 120) << ins.name;
    }
    EXPECT_GT(sample_bytes, file.size() * 95 / 100);
    EXPECT_GE(long_loops, 5u);
}

TEST(BrimvaleModule, KeepsToWhatThePlayerPlays) {
    const std::vector<std::string> problems = check_module(brimvale_score());
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// The song's sync events cut into the parts they drive: part one ends on
// its bit-1 event, parts two and three on the 0x42 picture each, and what
// follows is the tail that part four fades over.
struct Sections {
    std::vector<SyncEvent> part_one, part_two, part_three, tail; // each with the event that ends it
    double song_seconds = 0;
};

Sections sections_of(const Module& m) {
    Sections s;
    std::vector<SyncEvent>* section = &s.part_one;
    for (const SyncEvent& e : sync_timeline(m, &s.song_seconds)) {
        section->push_back(e);
        const bool ends_part_one = section == &s.part_one && e.effect == kSyncEffectFlags &&
                                   (e.parameter & kSyncEndPartOne) != 0;
        const bool ends_part = e.effect == kSyncEffectPicture && e.parameter == kSyncPartEndPicture;
        if (ends_part_one) section = &s.part_two;
        else if (ends_part && section == &s.part_two) section = &s.part_three;
        else if (ends_part && section == &s.part_three) section = &s.tail;
    }
    return s;
}

const Sections& song_sections() {
    static const Sections s = sections_of(brimvale_score());
    return s;
}

int count_flags(const std::vector<SyncEvent>& events, std::uint8_t bit) {
    int n = 0;
    for (const SyncEvent& e : events) n += e.effect == kSyncEffectFlags && (e.parameter & bit) != 0;
    return n;
}

std::set<int> values_of(const std::vector<SyncEvent>& events, std::uint8_t effect) {
    std::set<int> values;
    for (const SyncEvent& e : events)
        if (e.effect == effect && !(effect == kSyncEffectPicture && e.parameter == kSyncPartEndPicture))
            values.insert(e.parameter);
    return values;
}

std::set<int> one_to(int last) {
    std::set<int> all;
    for (int v = 1; v <= last; ++v) all.insert(v);
    return all;
}

// The intro and part one are what the shown frames were made to: the first
// three patterns and the first fourteen instruments stay as they are.
TEST(BrimvaleModule, KeepsTheStartOfTheSong) {
    Module start = brimvale_score();
    ASSERT_GE(start.order.size(), 3u);
    std::vector<Pattern> first;
    for (int i = 0; i < 3; ++i) first.push_back(start.patterns.at(start.order[static_cast<std::size_t>(i)]));
    start.patterns = first;
    start.order = {0, 1, 2};
    start.instruments.erase(start.instruments.begin() + 14, start.instruments.end());
    EXPECT_EQ(fnv1a(write_xm(start)), 0x40a6ca62210a4770ull) << std::hex << fnv1a(write_xm(start));
}

// Part one: the first image with the first chord, the next ones as each
// fades from sight (about 4 s at the default processor), the overlay held
// no longer than the others, then the end of the part, then music for the
// next part.
TEST(BrimvaleModule, SyncTimelineCoversPartOne) {
    const Module m = brimvale_score();
    const std::vector<SyncEvent>& events = song_sections().part_one;
    ASSERT_EQ(events.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(events[i].effect, kSyncEffectFlags) << i;
        EXPECT_EQ(events[i].parameter, i < 4 ? kSyncNextImage : kSyncEndPartOne) << i;
        EXPECT_EQ(events[i].channel, m.channel_count - 1) << i;
        EXPECT_EQ(events[i].row % 16, 0) << i; // on a downbeat
    }
    EXPECT_LE(events[0].seconds, 1.0);
    for (int i = 1; i < 5; ++i) {
        EXPECT_GE(events[i].seconds - events[i - 1].seconds, 3.5) << i;
        EXPECT_LE(events[i].seconds - events[i - 1].seconds, 6.0) << i;
    }
    EXPECT_GE(song_sections().song_seconds - events[4].seconds, 25.0);

    // The sync channel holds sync cells only, and no other channel has one.
    for (const Pattern& p : m.patterns)
        for (int r = 0; r < p.rows; ++r)
            for (int ch = 0; ch < p.channels; ++ch) {
                const Cell& c = p.at(r, ch);
                if (ch == m.channel_count - 1) EXPECT_TRUE(c == Cell{} || c.instrument == kSyncInstrument);
                else EXPECT_NE(c.instrument, kSyncInstrument);
            }
}

// Each part's section lasts long enough for what it shows, and ends on a
// downbeat with the 0x42 picture.
TEST(BrimvaleModule, SectionsLastAndEndOnADownbeat) {
    const Sections& s = song_sections();
    ASSERT_FALSE(s.part_one.empty());
    ASSERT_FALSE(s.part_two.empty());
    ASSERT_FALSE(s.part_three.empty());
    struct Case {
        const char* name;
        const std::vector<SyncEvent>& events;
        double begins, shortest, longest;
    };
    const Case cases[] = {
        {"part two", s.part_two, s.part_one.back().seconds, 28.0, 60.0},
        {"part three", s.part_three, s.part_two.back().seconds, 70.0, 115.0},
    };
    for (const Case& c : cases) {
        const SyncEvent& end = c.events.back();
        EXPECT_EQ(end.effect, kSyncEffectPicture) << c.name;
        EXPECT_EQ(end.parameter, kSyncPartEndPicture) << c.name;
        EXPECT_EQ(end.row % 16, 0) << c.name;
        EXPECT_GE(end.seconds - c.begins, c.shortest) << c.name;
        EXPECT_LE(end.seconds - c.begins, c.longest) << c.name;
    }
    // The last chord rings over part four's fade (63 ticks, at most about
    // 3.5 s even at the slowest timer) and raises nothing more; the song
    // does not start again before.
    ASSERT_EQ(s.tail.size(), 0u) << "events after the end of part three";
    EXPECT_GE(s.song_seconds - s.part_three.back().seconds, 3.5);
    EXPECT_GE(s.song_seconds, 150.0);
    EXPECT_LE(s.song_seconds, 210.0);
}

// The tunnel: every flag reaction it has, each path shape given time to
// come down the tunnel, and nothing that its opening or a picture would
// swallow.
TEST(BrimvaleModule, PartTwoDrivesEveryTunnelReaction) {
    const std::vector<SyncEvent>& events = song_sections().part_two;
    ASSERT_FALSE(events.empty());
    struct Reaction {
        const char* name;
        std::uint8_t bit;
        int fewest, most;
    };
    // Each faster event adds a tick a second to the flight; at most 40 of
    // them keep the rate at 70 or under, where a ramp flash (4 ticks) still
    // shows for four display frames. The fifth path shape straightens rings
    // that the fourth has turned by however far the frames took it: the
    // segment between a turned ring and an upright one crosses the tube
    // and fills the screen as it comes past, so the tunnel stops at four.
    const Reaction reactions[] = {
        {"faster", 0x01, 2, 40},   {"grey flash", 0x02, 2, 99}, {"red flash", 0x04, 2, 99},
        {"path event", 0x08, 4, 4}, {"x step", 0x10, 1, 4},    {"y step", 0x20, 1, 4},
        {"white flash", 0x40, 2, 99}, {"unused bit 7", 0x80, 0, 0},
    };
    for (const Reaction& r : reactions) {
        EXPECT_GE(count_flags(events, r.bit), r.fewest) << r.name;
        EXPECT_LE(count_flags(events, r.bit), r.most) << r.name;
    }

    // A picture held between the tunnel's frames, if any, is one of the bank's.
    for (int n : values_of(events, kSyncEffectPicture)) EXPECT_TRUE(n >= 1 && n <= 16) << n;
    EXPECT_TRUE(values_of(events, kSyncEffectScene).empty()) << "the tunnel has no scenes";

    // The opening fade (94 ticks at 30 Hz) runs undisturbed.
    const double begins = song_sections().part_one.back().seconds;
    for (const SyncEvent& e : events) EXPECT_GE(e.seconds - begins, 4.0) << "row " << e.row;

    // The path moves from the first path event on (x step no later than
    // it), and the round swing, the third, has a y step to go round with.
    std::vector<double> paths;
    double first_x = -1, first_y = -1;
    for (const SyncEvent& e : events) {
        if (e.effect != kSyncEffectFlags) continue;
        if ((e.parameter & 0x08) != 0) paths.push_back(e.seconds);
        if ((e.parameter & 0x10) != 0 && first_x < 0) first_x = e.seconds;
        if ((e.parameter & 0x20) != 0 && first_y < 0) first_y = e.seconds;
    }
    ASSERT_GE(paths.size(), 4u);
    EXPECT_GE(first_x, 0.0);
    EXPECT_LE(first_x, paths[0]);
    EXPECT_GE(first_y, 0.0);
    EXPECT_LE(first_y, paths[2]);
    // Each shape bends the far end of the tunnel (a third of its depth at
    // the opening's rate) before the next one takes over.
    for (std::size_t i = 1; i < paths.size(); ++i) EXPECT_GE(paths[i] - paths[i - 1], 1.1) << "path event " << i + 1;
    EXPECT_GE(events.back().seconds - paths.back(), 4.0) << "the last shape comes down the tunnel";

    // A picture cancels the flashes still running: none starts shortly before one.
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].effect != kSyncEffectPicture) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (events[j].effect == kSyncEffectFlags && (events[j].parameter & 0x46) != 0) {
                EXPECT_GE(events[i].seconds - events[j].seconds, 0.25) << "flash at row " << events[j].row;
            }
        }
    }
}

// The picture show: all sixteen pictures, each on screen for a phrase
// (a picture shown again, to clean the screen after a wave, is no new
// one), every scene command, white flashes that no picture switch cuts
// short.
TEST(BrimvaleModule, PartThreeShowsEveryPictureAndScene) {
    const std::vector<SyncEvent>& events = song_sections().part_three;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(values_of(events, kSyncEffectPicture), one_to(16));
    EXPECT_EQ(values_of(events, kSyncEffectScene), one_to(7));
    EXPECT_GE(count_flags(events, 0x01), 4);
    for (const SyncEvent& e : events) {
        if (e.effect == kSyncEffectFlags) {
            EXPECT_EQ(e.parameter, 0x01) << "only bit 0 flashes here; row " << e.row;
        }
    }

    double last_picture = song_sections().part_two.back().seconds; // part three opens on picture 1
    int shown = 1;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].effect != kSyncEffectPicture) continue;
        if (events[i].parameter != shown) {
            EXPECT_GE(events[i].seconds - last_picture, 1.5) << "picture " << int(events[i].parameter);
            last_picture = events[i].seconds;
            shown = events[i].parameter;
        }
        // A flash lasts five ticks at 50 Hz; a switch within them ends it.
        // Only a cut out of the white may: the picture on the row after the
        // flash's and at least three ticks after it, while the white shows.
        for (std::size_t j = 0; j < i; ++j) {
            if (events[j].effect != kSyncEffectFlags) continue;
            const double after = events[i].seconds - events[j].seconds;
            const bool out_of_white = events[i].position == events[j].position &&
                                      events[i].row == events[j].row + 1 && after >= 0.055;
            if (!out_of_white) {
                EXPECT_GE(after, 0.12) << "flash at row " << events[j].row;
            }
        }
    }
}

// The demo's own loader, player and mixer on the shipped bytes.
TEST(BrimvaleModule, PlaysCleanlyThroughTheDemoMixer) {
    static LoadReport report;
    std::string error;
    ASSERT_TRUE(xmtool::load_for_tool(module_bytes(), report, error)) << error;
    const std::vector<std::string> warnings = xmtool::module_warnings(report);
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    const Module m = brimvale_score();
    std::uint32_t song_ticks = 0;
    for (std::uint8_t pattern : m.order) song_ticks += std::uint32_t(m.patterns[pattern].rows) * m.speed;
    const std::vector<xmtool::SyncEvent> engine_events = xmtool::song_sync_events(21000, song_ticks);
    const std::vector<SyncEvent> events = sync_timeline(brimvale_score());
    ASSERT_EQ(engine_events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(engine_events[i].song_position, static_cast<unsigned>(events[i].position));
        EXPECT_EQ(engine_events[i].row, static_cast<unsigned>(events[i].row));
        EXPECT_EQ(engine_events[i].effect, events[i].effect) << i;
        EXPECT_EQ(engine_events[i].parameter, events[i].parameter) << i;
    }

    bool looped = false;
    const std::vector<std::uint8_t> stream = xmtool::render_stream(21000, 0, 21000u * 240, &looped);
    EXPECT_TRUE(looped);
    // The last chord has died away before the song would start again.
    ASSERT_GT(stream.size(), 21000u);
    for (std::size_t i = stream.size() - 21000 * 4 / 10; i < stream.size(); ++i)
        ASSERT_LE(std::abs(stream[i] - 128), 1) << "sound " << stream.size() - i << " bytes before the end";
    ASSERT_GT(stream.size(), 21000u * 60);
    std::size_t clipped = 0;
    int peak = 0;
    double sum = 0;
    const std::size_t after_intro = 21000 * 16; // drums and bass are in from here
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const int v = stream[i] - 128;
        if (stream[i] == 0 || stream[i] == 255) ++clipped;
        peak = std::abs(v) > peak ? std::abs(v) : peak;
        if (i >= after_intro) sum += v * v;
    }
    const double rms = std::sqrt(sum / static_cast<double>(stream.size() - after_intro));
    EXPECT_LT(clipped, stream.size() / 1000) << "clipped samples";
    EXPECT_GE(peak, 80);
    EXPECT_GE(rms, 15.0);
    EXPECT_LE(rms, 45.0);
}

#if BRIMVALE_HAVE_LIBXMP
// An ordinary XM player reads the same module from the same bytes.
TEST(BrimvaleModule, LoadsInLibxmp) {
    const std::vector<std::uint8_t>& file = module_bytes();
    const Module m = brimvale_score();
    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())), 0);
    xmp_module_info info;
    xmp_get_module_info(ctx, &info);
    EXPECT_EQ(info.mod->chn, m.channel_count);
    EXPECT_EQ(info.mod->len, static_cast<int>(m.order.size()));
    EXPECT_EQ(info.mod->spd, m.speed);
    EXPECT_EQ(info.mod->bpm, m.bpm);
    ASSERT_EQ(info.mod->ins, static_cast<int>(m.instruments.size()));
    ASSERT_EQ(info.mod->smp, static_cast<int>(m.instruments.size()));
    for (int i = 0; i < info.mod->smp; ++i) {
        const Sample& s = m.instruments[static_cast<std::size_t>(i)].sample;
        const xmp_sample& x = info.mod->xxs[i];
        EXPECT_EQ(x.len, static_cast<int>(s.frames.size())) << i;
        EXPECT_EQ((x.flg & XMP_SAMPLE_16BIT) != 0, s.sixteen_bit) << i;
        EXPECT_EQ((x.flg & XMP_SAMPLE_LOOP) != 0, s.loop != Loop::none) << i;
        if (s.loop != Loop::none) {
            EXPECT_EQ(x.lps, static_cast<int>(s.loop_start)) << i;
            EXPECT_EQ(x.lpe, static_cast<int>(s.loop_start + s.loop_length)) << i;
        }
    }
    // Ten seconds in, well into the song, it makes sound.
    ASSERT_EQ(xmp_start_player(ctx, 22050, XMP_FORMAT_MONO), 0);
    double energy = 0;
    for (int frame = 0; frame < 600; ++frame) {
        ASSERT_EQ(xmp_play_frame(ctx), 0);
        xmp_frame_info fi;
        xmp_get_frame_info(ctx, &fi);
        const auto* samples = static_cast<const std::int16_t*>(fi.buffer);
        if (frame >= 500)
            for (int i = 0; i < fi.buffer_size / 2; ++i) energy += double(samples[i]) * samples[i];
    }
    EXPECT_GT(energy, 0.0);
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
}
#endif

} // namespace
} // namespace brimvale::song
