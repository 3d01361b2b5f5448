/*
 * Checks the XM loader by building small modules in memory, loading them and reading the result
 * from the global xm_module. Most tests fill in a test::Module, pass it to test::load and compare
 * fields; those that need altered or shortened input take the bytes from test::build and load them
 * directly. Each load replaces what xm_module held, so results have to be read or copied before
 * the next one. The last test depends on this: it keeps a copy from loaded_bytes of one load to
 * compare with the next.
 */
#include <gtest/gtest.h>

#include "music/xm.h"
#include "tests/music/module_builder.h"

namespace brimvale {
namespace {

using test::Module;
using test::Pattern;

// Cells lie row by row, so with 4 channels row 1 channel 3 is cell 7. Nothing is range-checked:
// the caller must stay within the loaded pattern's rows and channels.
XmCell cell_at(int pattern, int row_index, int channel) {
    return xm_module.patterns[pattern].cells[row_index * xm_module.channel_count + channel];
}

// A cell is five single bytes, compared at once; loaded_bytes counts on the same size.
bool same(const XmCell& a, const XmCell& b) { return std::memcmp(&a, &b, 5) == 0; }

TEST(Loader, MissingFileGivesThree) {
    EXPECT_EQ(load_module("/nonexistent/brimvale.bv1"), kLoadFileMissing);
}

TEST(Loader, HeaderFields) {
    Module m;
    m.channels = 6;
    m.speed = 3;
    m.bpm = 150;
    // All three orders name pattern 0, so the song length of 3 and the pattern count of 1 cannot
    // be mistaken for each other.
    m.orders = {0, 0, 0};
    ASSERT_EQ(test::load(m), kLoadOk);
    EXPECT_EQ(xm_module.song_length, 3);
    EXPECT_EQ(xm_module.channel_count, 6);
    EXPECT_EQ(xm_module.pattern_count, 1);
    EXPECT_EQ(xm_module.speed, 3);
    EXPECT_EQ(xm_module.bpm, 150);
}

// Each raw packed stream for a 1-row, 2-channel pattern and the two cells it
// must decode to.
struct CellCase {
    const char* name;
    // A byte with the top bit set is a mask whose low five bits say which of note, instrument,
    // volume, effect and parameter follow. 0x98 has bits 3 and 4, so only effect and parameter
    // come next. A byte without the top bit is itself the note, and the other four follow.
    std::vector<std::uint8_t> packed;
    XmCell first, second;
};

TEST(Loader, CellDecoding) {
    const XmCell full{49, 2, 0x40, 0x0C, 0x20};
    const XmCell empty{0, 0, 0, 0, 0};
    const std::vector<CellCase> cases = {
        {"unpacked", {49, 2, 0x40, 0x0C, 0x20, 49, 2, 0x40, 0x0C, 0x20}, full, full},
        {"all mask bits", {0x9F, 49, 2, 0x40, 0x0C, 0x20, 0x9F, 49, 2, 0x40, 0x0C, 0x20}, full, full},
        {"0x80 is an empty cell of one byte", {0x80, 0x9F, 49, 2, 0x40, 0x0C, 0x20}, empty, full},
        {"mask picks fields", {0x81, 61, 0x98, 0x0F, 0x03}, XmCell{61, 0, 0, 0, 0}, XmCell{0, 0, 0, 0x0F, 3}},
        {"too few cells leave the rest empty", {0x81, 61}, XmCell{61, 0, 0, 0, 0}, empty},
        // Extra cells must not be written past the pattern.
        {"too many cells are dropped", {0x81, 1, 0x81, 2, 0x81, 3, 0x81, 4}, XmCell{1, 0, 0, 0, 0},
         XmCell{2, 0, 0, 0, 0}},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.name);
        Module m;
        m.channels = 2;
        // One row of two channels makes room for exactly two cells, which is what the short and
        // the overlong streams are measured against.
        m.patterns = {Pattern{1, {}, false, c.packed}};
        ASSERT_EQ(test::load(m), kLoadOk);
        EXPECT_TRUE(same(cell_at(0, 0, 0), c.first));
        EXPECT_TRUE(same(cell_at(0, 0, 1), c.second));
    }
}

TEST(Loader, PatternOfZeroPackedSizeIsEmptyRows) {
    Module m;
    // The second pattern's only note is in its last cell, row 1 channel 3, so a wrong row or
    // channel count would misplace it.
    m.patterns = {Pattern{32, {}}, Pattern{2, {{1, 3, test::note(49, 1)}}}};
    ASSERT_EQ(test::load(m), kLoadOk);
    EXPECT_EQ(xm_module.patterns[0].rows, 32);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_TRUE(same(cell_at(0, r, c), XmCell{0, 0, 0, 0, 0}));
    // The following pattern is still found.
    EXPECT_EQ(cell_at(1, 1, 3).note, 49);
}

TEST(Loader, InstrumentsSamplesAndDeltaDecoding) {
    Module m;
    // With no samples this instrument loads as a null pointer, yet it keeps its number: eight
    // becomes instrument 2 and sixteen instrument 3.
    test::Instrument empty;
    test::Instrument eight;
    test::Sample s8;
    s8.values = {1, 2, 3, 0};  // stored as 1, 1, 1, -3
    s8.finetune = -16;
    s8.relative_note = 12;
    s8.volume = 40;
    eight.samples = {s8};
    eight.envelope = {{0, 64}, {10, 32}, {20, 0}};
    // Bit 0 turns the envelope on and bit 1 its sustain point.
    eight.envelope_type = 3;
    eight.sustain = 1;
    eight.fadeout = 0x400;
    test::Instrument sixteen;
    test::Sample s16;
    s16.wide = true;
    s16.values = {100, 50};  // stored as 100, -50
    // A sample without values still takes its place in the instrument: sample_count is 2, and its
    // length is 0 with null data.
    test::Sample zero;
    sixteen.samples = {s16, zero};
    m.instruments = {empty, eight, sixteen};
    ASSERT_EQ(test::load(m), kLoadOk);
    EXPECT_EQ(xm_module.instrument_count, 3);
    EXPECT_EQ(xm_module.instruments[1], nullptr);
    const XmInstrument& a = *xm_module.instruments[2];
    EXPECT_EQ(a.volume_point_count, 3);
    EXPECT_EQ(a.volume_points[1][0], 10);
    EXPECT_EQ(a.volume_points[1][1], 32);
    EXPECT_EQ(a.volume_sustain_point, 1);
    EXPECT_EQ(a.volume_type, 3);
    EXPECT_EQ(a.fadeout, 0x400);
    const XmSample& d8 = *a.samples[0];
    EXPECT_EQ(d8.length, 4u);
    EXPECT_EQ(d8.finetune, -16);
    EXPECT_EQ(d8.relative_note, 12);
    EXPECT_EQ(d8.volume, 40);
    EXPECT_EQ(std::vector<int>(d8.data, d8.data + 4), (std::vector<int>{1, 2, 3, 0}));
    const XmInstrument& b = *xm_module.instruments[3];
    ASSERT_EQ(b.sample_count, 2);
    const XmSample& d16 = *b.samples[0];
    // Length counts bytes, so two 16-bit values give 4.
    EXPECT_EQ(d16.length, 4u);
    EXPECT_EQ(std::int16_t(d16.data[0] | (d16.data[1] << 8)), 100);
    EXPECT_EQ(std::int16_t(d16.data[2] | (d16.data[3] << 8)), 50);
    EXPECT_EQ(b.samples[1]->length, 0u);
    EXPECT_EQ(b.samples[1]->data, nullptr);
}

// Long samples of random values of both kinds, of lengths around the
// decoder's blocks of sixteen bytes, decode to their values.
TEST(Loader, DeltaDecodingOfLongSamples) {
    std::uint32_t seed = 12345;
    // The comma expression first steps the seed, which wraps at 32 bits, and then returns its
    // upper 16 bits. The fixed start gives the same values on each run.
    auto next = [&] { return seed = seed * 1103515245 + 12345, int(seed >> 16); };
    for (const bool wide : {false, true}) {
        // Sixteen bytes are 8 words, so 7, 8, 9 surround a block's edge for words and 15, 16, 17
        // do so for bytes. 33 bytes are two blocks and one byte over.
        for (const std::size_t count : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 1000u, 4099u}) {
            SCOPED_TRACE(std::to_string(count) + (wide ? " words" : " bytes"));
            Module m;
            test::Instrument in;
            test::Sample sample;
            sample.wide = wide;
            for (std::size_t i = 0; i < count; ++i)
                sample.values.push_back(wide ? std::int16_t(next()) : std::int8_t(next()));
            in.samples = {sample};
            m.instruments = {in};
            ASSERT_EQ(test::load(m), kLoadOk);
            const XmSample& d = *xm_module.instruments[1]->samples[0];
            std::vector<int> got;
            for (std::size_t i = 0; i < count; ++i)
                got.push_back(wide ? std::int16_t(d.data[2 * i] | (d.data[2 * i + 1] << 8)) : std::int8_t(d.data[i]));
            EXPECT_EQ(got, sample.values);
        }
    }
    release_module();
}

TEST(Loader, OddSixteenBitLengthLeavesLastByte) {
    Module m;
    test::Instrument in;
    test::Sample s;
    s.wide = true;
    s.values = {0x0102, 0x0101};  // stored deltas 0x0102, 0xFFFF
    in.samples = {s};
    m.instruments = {in};
    std::vector<std::uint8_t> bytes = test::build(m);
    // Append a fifth byte and make the length odd.
    bytes.push_back(0x7E);
    // The file now ends in the 40-byte sample header and 5 bytes of data, and the header begins
    // with the length. This is the length's low byte, which goes from 4 to 5.
    const std::size_t length_at = bytes.size() - 5 - 40;
    bytes[length_at] = 5;
    ASSERT_EQ(load_module_from_memory(bytes.data(), bytes.size()), kLoadOk);
    const XmSample& d = *xm_module.instruments[1]->samples[0];
    ASSERT_EQ(d.length, 5u);
    EXPECT_EQ(d.data[0] | (d.data[1] << 8), 0x0102);
    EXPECT_EQ(d.data[2] | (d.data[3] << 8), 0x0101);
    // Half a word cannot be delta decoded, so the last byte comes through as stored.
    EXPECT_EQ(d.data[4], 0x7E);
}

TEST(Loader, LoopsAreHeldWithinTheData) {
    struct Case {
        // The first three are what the file says, the kept ones what must be left after loading.
        std::uint32_t start, length;
        std::uint8_t type;
        std::uint32_t kept_start, kept_length;
        std::uint8_t kept_type;
    };
    // The sample is 10 bytes long. A loop of 10 from 6 would end at 16, so its length is cut to 4.
    // A start of 50 is moved back to 10, where nothing remains to loop. A loop of no length loses
    // its type bits and keeps its start.
    const Case cases[] = {
        {2, 4, 1, 2, 4, 1}, {6, 10, 1, 6, 4, 1}, {50, 5, 2, 10, 0, 0}, {3, 0, 1, 3, 0, 0},
    };
    for (const Case& c : cases) {
        Module m;
        test::Instrument in;
        test::Sample s = test::constant_sample(5, 10, c.type);
        s.loop_start = c.start;
        s.loop_length = c.length;
        in.samples = {s};
        m.instruments = {in};
        ASSERT_EQ(test::load(m), kLoadOk);
        const XmSample& d = *xm_module.instruments[1]->samples[0];
        EXPECT_EQ(d.loop_start, c.kept_start);
        EXPECT_EQ(d.loop_length, c.kept_length);
        EXPECT_EQ(d.type & 3, c.kept_type);
    }
}

TEST(Loader, ChannelsBeyondThirtyTwoAreDropped) {
    Module m;
    m.channels = 40;
    // Channel 31 is the last one kept and 35 is dropped. The note in row 1 shows that the dropped
    // channels are still read past, and that rows are then 32 cells apart.
    m.patterns = {Pattern{2, {{0, 31, test::note(10)}, {0, 35, test::note(20)}, {1, 0, test::note(30)}}}};
    ASSERT_EQ(test::load(m), kLoadOk);
    EXPECT_EQ(xm_module.channel_count, 32);
    EXPECT_EQ(cell_at(0, 0, 31).note, 10);
    EXPECT_EQ(cell_at(0, 1, 0).note, 30);
}

TEST(Loader, TruncatedFilesLoadWhatTheyHold) {
    Module m;
    test::Instrument in;
    in.samples = {test::constant_sample(9, 1000)};
    m.instruments = {in};
    const std::vector<std::uint8_t> bytes = test::build(m);
    // Even no bytes at all load as kLoadOk. The last cut takes half of the 1000 data bytes that
    // end the file, so the sample must report 500.
    for (std::size_t cut : {std::size_t(0), std::size_t(10), std::size_t(340), bytes.size() - 500}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(load_module_from_memory(bytes.data(), cut), kLoadOk);
        if (cut == bytes.size() - 500) {
            const XmSample& s = *xm_module.instruments[1]->samples[0];
            EXPECT_EQ(s.length, 500u);
            EXPECT_LE(s.loop_start + s.loop_length, s.length);
        }
    }
    release_module();
}

// Everything a load keeps, as bytes: the header fields, every pattern's
// cells, every instrument and sample, the samples' data with spare bytes.
std::vector<std::uint8_t> loaded_bytes() {
    std::vector<std::uint8_t> out;
    auto add = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const XmModule& m = xm_module;
    // Copies 12 bytes in a row from song_length on, so the fields to be compared must stay next to
    // each other in XmModule. The fixed sizes further down depend on their structs in the same
    // way.
    add(&m.song_length, 12);
    add(m.order_table, sizeof m.order_table);
    // Row counts are taken from every slot, used or not, but cells only from patterns that were
    // loaded.
    for (int p = 0; p < kMaxPatterns; ++p) {
        add(&m.patterns[p].rows, 2);
        if (p < m.pattern_count) add(m.patterns[p].cells, std::size_t(m.patterns[p].rows) * m.channel_count * 5);
    }
    for (int n = 1; n <= m.instrument_count; ++n) {
        const XmInstrument* in = m.instruments[n];
        // This byte marks whether the instrument exists, so an absent one still shows in the
        // result.
        out.push_back(in != nullptr);
        if (in == nullptr) continue;
        add(in->volume_points, sizeof in->volume_points);
        add(&in->volume_point_count, 5);
        add(&in->fadeout, 2);
        add(&in->sample_count, 2);
        for (int k = 0; k < in->sample_count; ++k) {
            const XmSample& sample = *in->samples[k];
            add(&sample.length, 17);
            // The guard bytes after the data are included, so both ways of loading must fill them
            // alike.
            if (sample.data != nullptr) add(sample.data, sample.length + kSampleGuardBytes);
        }
    }
    return out;
}

// A module read from a file is the one read from the same bytes in
// memory, with the same report, whole or cut anywhere: across the reader's
// window of patterns, inside a sample longer than the window and between
// samples.
TEST(Loader, FromAFileAsFromMemory) {
    Module m;
    m.channels = 8;
    m.patterns.clear();
    for (int p = 0; p < 6; ++p) {
        Pattern pattern{64};
        // The note depends on row and pattern together: row 0 has note 1 in pattern 0 and note 2
        // in pattern 1, so patterns read from the wrong place do not compare equal.
        for (int row = 0; row < 64; ++row)
            for (int channel = 0; channel < 8; ++channel)
                pattern.cells.push_back({row, channel, test::note(std::uint8_t(1 + (row + p) % 96), 1, 0x40, 0xC,
                                                                  std::uint8_t(row))});
        m.patterns.push_back(pattern);
    }
    m.orders = {0, 1, 2, 3, 4, 5};
    test::Instrument big, small, six;
    test::Sample wide = test::constant_sample(300, 20000);
    wide.wide = true;
    big.samples = {wide};
    small.samples = {test::constant_sample(-5, 700)};
    // The sixth sample is skipped, past the end of the reader's window.
    for (int k = 0; k < 6; ++k) six.samples.push_back(test::constant_sample(k, k == 5 ? 30000 : 3000));
    // The small sample comes again after the skipped one, so it is found only if reading resumes
    // at the right place.
    m.instruments = {big, test::Instrument{}, small, six, small};
    const std::vector<std::uint8_t> bytes = test::build(m);
    ASSERT_GT(bytes.size(), 100000u);
    // The cut 20000 bytes from the end falls inside the skipped sample; the last one takes a
    // single byte from the final sample.
    for (std::size_t cut : {bytes.size(), std::size_t(336), std::size_t(16384), std::size_t(20000), std::size_t(40000),
                            bytes.size() - 20000, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        // Static objects start out zeroed, padding included, which the memcmp of the whole reports
        // below needs.
        static LoadReport from_memory, from_file;
        ASSERT_EQ(load_module_from_memory(bytes.data(), cut, &from_memory), kLoadOk);
        // Copied before the second load, which replaces the module.
        const std::vector<std::uint8_t> expected = loaded_bytes();
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, cut, file), cut);
        // After the write the stream stands at its end, so the loader has to find the start
        // itself. It is told the size through cut.
        ASSERT_EQ(load_module_from_file(file, cut, &from_file), kLoadOk);
        // Reaching the end of the file does not set this flag; a failed read does.
        EXPECT_FALSE(std::ferror(file));
        std::fclose(file);
        EXPECT_EQ(loaded_bytes(), expected);
        EXPECT_EQ(std::memcmp(&from_file, &from_memory, sizeof from_file), 0);
    }
    release_module();
}

}  // namespace
}  // namespace brimvale
