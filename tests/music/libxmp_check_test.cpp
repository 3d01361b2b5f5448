// Our loader against libxmp's on the shared third-party XM files, field by
// field, after the two libraries' conventions are accounted for.
#include <gtest/gtest.h>
#include <xmp.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "music/xm.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// Lists the .xm files of the fixture directory, or nothing when that directory does not exist,
// which the test turns into a skip. The error_code overload keeps is_directory from throwing.
std::vector<fs::path> fixtures() {
    std::vector<fs::path> out;
    const fs::path dir = fs::path(BRIMVALE_FIXTURES_DIR) / "xm";
    std::error_code error;
    if (!fs::is_directory(dir, error)) return out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".xm") out.push_back(entry.path());
    // directory_iterator gives entries in no specified order; sorting makes each run go through
    // the files alike.
    std::sort(out.begin(), out.end());
    return out;
}

// libxmp's volume column: 0x10..0x50 become 1..65, other commands move to
// the second effect, so the volume byte itself is 0 for them.
int libxmp_volume(std::uint8_t v) { return v >= 0x10 && v <= 0x50 ? v - 0x10 + 1 : 0; }

// libxmp numbers notes 12 higher: 1..96 become 13..108, so 49 is 61. No note stays 0, and the
// key-off, 97, has its own code there.
int libxmp_note(std::uint8_t n) {
    if (n == 0) return 0;
    if (n == 97) return XMP_KEY_OFF;
    return n + 12;
}

TEST(LibxmpCheck, LoaderMatchesOnEveryFixture) {
    const std::vector<fs::path> files = fixtures();
    if (files.empty()) GTEST_SKIP() << "no fixtures at " << BRIMVALE_FIXTURES_DIR;
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        // Both libraries read the same path. Ours fills the global xm_module, which m below refers
        // to, so nothing else may be loaded until the comparisons are done.
        ASSERT_EQ(load_module(path.c_str()), kLoadOk);
        xmp_context context = xmp_create_context();
        ASSERT_EQ(xmp_load_module(context, const_cast<char*>(path.c_str())), 0);
        xmp_module_info info;
        xmp_get_module_info(context, &info);
        const xmp_module& x = *info.mod;
        const XmModule& m = xm_module;

        EXPECT_EQ(m.channel_count, x.chn);
        // libxmp adds one empty pattern when the order names a missing one.
        EXPECT_TRUE(m.pattern_count == x.pat || m.pattern_count + 1 == x.pat);
        EXPECT_EQ(m.song_length, x.len);
        EXPECT_EQ(m.speed, x.spd);
        EXPECT_EQ(m.bpm, x.bpm);
        for (int p = 0; p < x.len; ++p) EXPECT_EQ(m.order_table[p], x.xxo[p]);

        int cell_mismatches = 0;
        // The loop runs to our own count, so a pattern that libxmp added is not looked at.
        for (int p = 0; p < m.pattern_count; ++p) {
            const xmp_pattern& xp = *x.xxp[p];
            ASSERT_EQ(m.patterns[p].rows, xp.rows) << "pattern " << p;
            for (int r = 0; r < xp.rows; ++r) {
                for (int c = 0; c < x.chn; ++c) {
                    // Our cells lie row by row in one array, while libxmp keeps a track per
                    // channel, reached through the pattern's index. With 4 channels, row 2 channel
                    // 1 is our cell 9.
                    const XmCell& ours = m.patterns[p].cells[r * m.channel_count + c];
                    const xmp_event& e = x.xxt[xp.index[c]]->event[r];
                    const bool same = libxmp_note(ours.note) == e.note && ours.instrument == e.ins &&
                                      libxmp_volume(ours.volume) == e.vol;
                    // Counting goes on after the fifth message, so a file that differs everywhere
                    // gives a short log and still fails the check after the loops.
                    if (!same && cell_mismatches++ < 5)
                        ADD_FAILURE() << "pattern " << p << " row " << r << " channel " << c << ": ours "
                                      << int(ours.note) << "/" << int(ours.instrument) << "/" << int(ours.volume)
                                      << " libxmp " << int(e.note) << "/" << int(e.ins) << "/" << int(e.vol);
                    // Effects 0..F keep their numbers and parameters in both,
                    // except those libxmp rewrites into its own codes.
                    if (ours.effect >= 0x01 && ours.effect <= 0x0F && ours.effect != 0x0E &&
                        ours.effect != 0x0C && ours.effect != 0x0D && ours.effect != 0x0B &&
                        ours.effect != 0x08 && ours.effect != 0x0F) {
                        // Only effects 1 to 7, 9 and 0x0A come this far.
                        EXPECT_EQ(ours.effect, e.fxt) << p << " " << r << " " << c;
                        EXPECT_EQ(ours.parameter, e.fxp) << p << " " << r << " " << c;
                    }
                }
            }
        }
        EXPECT_EQ(cell_mismatches, 0);

        // Instruments count from 1 in our table and from 0 in libxmp's.
        for (int n = 1; n <= x.ins; ++n) {
            SCOPED_TRACE("instrument " + std::to_string(n));
            const xmp_instrument& xi = x.xxi[n - 1];
            const XmInstrument* in = m.instruments[n];
            // An instrument without samples is a null pointer for us and nsm 0 in libxmp. Past
            // this check, sub[0] and samples[0] can be read.
            ASSERT_EQ(in == nullptr, xi.nsm == 0);
            if (in == nullptr) continue;
            EXPECT_EQ(in->fadeout * 2, xi.rls);  // libxmp stores it doubled
            const xmp_envelope& env = xi.aei;
            EXPECT_EQ(in->volume_point_count, env.npt);
            EXPECT_EQ(in->volume_sustain_point, env.sus);
            EXPECT_EQ(in->volume_loop_start, env.lps);
            EXPECT_EQ(in->volume_loop_end, env.lpe);
            EXPECT_EQ((in->volume_type & 1) != 0, (env.flg & XMP_ENVELOPE_ON) != 0);
            EXPECT_EQ((in->volume_type & 2) != 0, (env.flg & XMP_ENVELOPE_SUS) != 0);
            for (int i = 0; i < in->volume_point_count; ++i) {
                // libxmp lays the points out flat, so point 3 is data[6] and data[7].
                EXPECT_EQ(in->volume_points[i][0], env.data[2 * i]);
                EXPECT_EQ(in->volume_points[i][1], env.data[2 * i + 1]);
            }
            // Only the first sample of each instrument is compared; sid leads to its data.
            const xmp_subinstrument& sub = xi.sub[0];
            const XmSample& s = *in->samples[0];
            EXPECT_EQ(s.relative_note, sub.xpo);
            EXPECT_EQ(s.finetune, sub.fin);
            // Our side is capped at 64 first, so a stored 80 matches libxmp's 64.
            EXPECT_EQ(std::min<int>(s.volume, 64), sub.vol);
            const xmp_sample& xs = x.xxs[sub.sid];
            const bool wide = s.type & 0x10;
            EXPECT_EQ(wide, (xs.flg & XMP_SAMPLE_16BIT) != 0);
            // Our lengths and loop positions count bytes, libxmp's count values: 5 bytes of 16-bit
            // data are 2 values, the odd byte left out.
            const std::uint32_t values = wide ? s.length / 2 : s.length;
            ASSERT_EQ(values, std::uint32_t(xs.len));
            // Past a loop's end libxmp writes guard values: compare below it.
            std::uint32_t compared = values;
            if ((s.type & 3) && (xs.flg & XMP_SAMPLE_LOOP)) {
                EXPECT_EQ(wide ? s.loop_start / 2 : s.loop_start, std::uint32_t(xs.lps));
                EXPECT_EQ(wide ? (s.loop_start + s.loop_length) / 2 : s.loop_start + s.loop_length,
                          std::uint32_t(xs.lpe));
                compared = std::uint32_t(xs.lpe);
            }
            std::uint32_t differing = 0;
            for (std::uint32_t i = 0; i < compared; ++i) {
                // The 16-bit value is put together low byte first: 0x34, 0x12 gives 0x1234.
                const int ours = wide ? std::int16_t(s.data[2 * i] | (s.data[2 * i + 1] << 8))
                                      : std::int8_t(s.data[i]);
                const int theirs = wide ? reinterpret_cast<const std::int16_t*>(xs.data)[i]
                                        : reinterpret_cast<const std::int8_t*>(xs.data)[i];
                // Differences are counted, so a sample that is off gives one failure instead of
                // one per value.
                if (ours != theirs) ++differing;
            }
            EXPECT_EQ(differing, 0u);
        }
        xmp_release_module(context);
        xmp_free_context(context);
    }
    release_module();
}

}  // namespace
}  // namespace brimvale
