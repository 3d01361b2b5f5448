/*
 * Writes a Module as an XM file, reads one back and works out when its sync cells fire. write_xm
 * starts with check_module and throws ModuleError with the problems found, so the code after it
 * can rely on the checked ranges. It then emits the header, the patterns through pack_cells and
 * the instruments through delta_encode, all little-endian. read_xm undoes those encodings with
 * bounds-checked reads but does not call check_module, so a module it returns may still fail that
 * check. sync_timeline walks the order list on its own, following speed, tempo and pattern breaks.
 */
#include "tools/data/song/xm_builder.h"

#include <array>
#include <cstdio>

namespace brimvale::song {

// A zero or negative dimension gives no cells instead of a huge size after the cast, while rows
// and channels keep the given values so that check_module can report them.
Pattern::Pattern(int rows_, int channels_)
    : rows(rows_),
      channels(channels_),
      cells(static_cast<std::size_t>(rows_ > 0 && channels_ > 0 ? rows_ * channels_ : 0)) {}

namespace {

const char* const kNoteLetters[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

std::string where(std::size_t pattern, int row, int channel) {
    char text[64];
    std::snprintf(text, sizeof text, "pattern %zu row %d channel %d: ", pattern, row, channel);
    return text;
}

// Passes an empty column, 0x10 to 0x50, 0x60 to 0x9F and 0xF0 upward. The gaps 0x01 to 0x0F, 0x51
// to 0x5F and 0xA0 to 0xEF are refused.
bool volume_column_plays(std::uint8_t v) {
    return v == 0 || (v >= 0x10 && v <= 0x50) || (v >= 0x60 && v <= 0x9F) || v >= 0xF0;
}

// What is wrong with a playing cell's effect column, or "" when nothing is.
std::string effect_problem(const Cell& c) {
    const int h = c.parameter >> 4, l = c.parameter & 0x0F;
    char text[96];
    switch (c.effect) {
    case 0x0: return c.parameter == 0 ? "" : "arpeggio is not played";
    case 0x3: return "";
    case 0x5:
        // True when both nibbles are zero or both are set: 0x00 and 0x24 are refused, 0x20 and
        // 0x04 pass.
        if ((h == 0) == (l == 0)) return "effect 5 needs exactly one of its nibbles set";
        return c.note != 0 ? "effect 5 with a note restarts the note in the player" : "";
    case 0x9: return "";  // checked against the sample by the caller
    case 0xA:
        if (h != 0) return "effect A slides only down (high nibble 0)";
        if (l == 0 || (l & 3) != 0) return "effect A needs a rate of 4, 8 or 12";
        return "";
    case 0xC: return c.parameter <= 64 ? "" : "effect C above 64";
    case 0xD: return c.parameter == 0 ? "" : "pattern break goes on at row 0 only (parameter 0)";
    case 0xE:
        if (h != 0xA && h != 0xB) return "only extended effects EA and EB are played";
        return l == 0 ? "effect EA/EB with rate 0" : "";
    case 0xF:
        if (c.parameter == 0) return "effect F00 is not played";
        // Values 1 to 15 set the speed and 32 upward the tempo. sync_timeline splits at 16, so the
        // range that players read differently is kept out of the file.
        if (c.parameter >= 16 && c.parameter < 32) return "effect F10..F1F means tempo here, speed elsewhere";
        return "";
    default: std::snprintf(text, sizeof text, "effect %X is not played", c.effect); return text;
    }
}

void put8(std::vector<std::uint8_t>& out, unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
void put16(std::vector<std::uint8_t>& out, unsigned v) {
    put8(out, v & 0xFF);
    put8(out, (v >> 8) & 0xFF);
}
// Low half first, which together with put16 gives the bytes 78 56 34 12 for 0x12345678.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Fills a field of fixed width: shorter text is padded with zeros, longer text is cut. Text that
// fills the field has no terminator, so a reader must stop at the field's width too.
void put_text(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) put8(out, i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
}

// Counts bytes, not frames, as the sample header stores it: 1000 frames of 16 bits give 2000. The
// limit of 16M frames in check_module keeps the doubled count within 32 bits.
std::uint32_t sample_bytes(const Sample& s) {
    return static_cast<std::uint32_t>(s.frames.size()) * (s.sixteen_bit ? 2u : 1u);
}

}  // namespace

// Notes count from 1, hence the subtraction: 49 becomes 48, with letter 48 % 12 = 0 and octave 48
// / 12 = 4, so C-4.
std::string note_name(int note) {
    if (note == kNoteOff) return "off";
    if (note < 1 || note > 96) return "???";
    return std::string(kNoteLetters[(note - 1) % 12]) + static_cast<char>('0' + (note - 1) / 12);
}

// Inverse of note_name for notes 1 to 96, and it takes flats as well. Anything else gives -1,
// including the key-off name.
int parse_note(const std::string& name) {
    if (name.size() != 3) return -1;
    static const int letter_steps[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    char letter = name[0];
    if (letter < 'A' || letter > 'G') return -1;
    int step = letter_steps[letter - 'A'];
    if (name[1] == '#')
        ++step;
    else if (name[1] == 'b')
        --step;
    else if (name[1] != '-')
        return -1;
    if (name[2] < '0' || name[2] > '7') return -1;
    // An accidental may cross an octave: Cb4 has step -1 and gives 48, the same note as B-3. At
    // the ends the range test refuses it, so B#7, which comes to 97, does not turn into a key-off.
    int note = (name[2] - '0') * 12 + step + 1;
    return note >= 1 && note <= 96 ? note : -1;
}

// Checks the header fields, the instruments and each pattern's cells, then follows the song for
// tone portamento. Problems are collected as text instead of stopping at the first, so one run can
// report many; write_xm goes on only when the list is empty.
std::vector<std::string> check_module(const Module& m) {
    std::vector<std::string> problems;
    auto add = [&](std::string text) { problems.push_back(std::move(text)); };
    if (m.name.size() > 20) add("module name longer than 20 characters");
    if (m.channel_count < 1 || m.channel_count > 32) add("channel count must be 1..32");
    if (m.speed < 1 || m.speed > 31) add("speed must be 1..31");
    if (m.bpm < 32 || m.bpm > 255) add("tempo must be 32..255");
    if (m.patterns.empty() || m.patterns.size() > 256) add("pattern count must be 1..256");
    if (m.order.empty() || m.order.size() > 256) add("song length must be 1..256");
    for (std::size_t i = 0; i < m.order.size(); ++i)
        if (m.order[i] >= m.patterns.size()) add("order entry " + std::to_string(i) + " names a missing pattern");
    if (m.instruments.size() > 63) add("at most 63 instruments (64 marks sync cells)");

    for (std::size_t i = 0; i < m.instruments.size(); ++i) {
        const Instrument& ins = m.instruments[i];
        const Sample& s = ins.sample;
        const std::string who = "instrument " + std::to_string(i + 1) + ": ";
        if (ins.name.size() > 22 || s.name.size() > 22) add(who + "name longer than 22 characters");
        if (s.frames.empty()) add(who + "sample has no data");
        if (s.frames.size() > (1u << 24)) add(who + "sample longer than 16M frames");
        // 8-bit frames sit in 16-bit storage and delta_encode writes only a low byte for each, so
        // 200 would read back as -56. The break limits this to one report per instrument.
        if (!s.sixteen_bit)
            for (std::int16_t v : s.frames)
                if (v < -128 || v > 127) {
                    add(who + "8-bit sample value out of range");
                    break;
                }
        if (s.volume > 64) add(who + "sample volume above 64");
        // Added in 64 bits, so that a large start and length cannot wrap round to a small end and
        // pass the test.
        const std::uint64_t loop_end = std::uint64_t{s.loop_start} + s.loop_length;
        if (s.loop != Loop::none) {
            if (s.loop_length == 0) add(who + "loop of length 0");
            if (loop_end > s.frames.size()) add(who + "loop runs past the sample's end");
            // A ping-pong turn reads one frame beyond either end of the loop.
            if (s.loop == Loop::ping_pong && (s.loop_start == 0 || loop_end >= s.frames.size()))
                add(who + "ping-pong loop needs a frame before and after it");
        }
        const VolumeEnvelope& e = ins.envelope;
        // write_xm writes exactly 12 point slots, so a thirteenth point would be counted in the
        // header but not stored.
        if (e.points.size() > 12) add(who + "more than 12 envelope points");
        if (e.enabled) {
            if (e.points.size() < 2)
                add(who + "envelope needs at least 2 points");
            else if (e.points[0].tick != 0)
                add(who + "envelope must start at tick 0");
            for (std::size_t p = 0; p < e.points.size(); ++p) {
                if (e.points[p].value > 64) add(who + "envelope value above 64");
                if (p > 0 && e.points[p].tick <= e.points[p - 1].tick) add(who + "envelope ticks must rise");
            }
            // A negative sustain point means none and passes. The cast keeps the comparison
            // signed; against an unsigned size, -1 would count as a huge number.
            if (e.sustain_point >= static_cast<int>(e.points.size())) add(who + "sustain point beyond the envelope");
        }
        if (ins.fadeout > 4095) add(who + "fade-out above 4095");
    }

    for (std::size_t p = 0; p < m.patterns.size(); ++p) {
        const Pattern& pat = m.patterns[p];
        if (pat.rows < 1 || pat.rows > 256) add("pattern " + std::to_string(p) + ": rows must be 1..256");
        // The cell loop below relies on this match, because it walks rows times channels. A
        // mismatched pattern is reported once and its cells are skipped.
        if (pat.channels != m.channel_count ||
            pat.cells.size() != static_cast<std::size_t>(pat.rows > 0 ? pat.rows : 0) * m.channel_count) {
            add("pattern " + std::to_string(p) + ": cell grid does not match the channel count");
            continue;
        }
        for (int r = 0; r < pat.rows; ++r)
            for (int ch = 0; ch < pat.channels; ++ch) {
                const Cell& c = pat.at(r, ch);
                auto bad = [&](const std::string& text) { add(where(p, r, ch) + text); };
                if (c.note > kNoteOff) bad("note above 97");
                // Sync cells carry an event in effect and parameter, so they have their own rules
                // and skip the rest. The playing rules would take their effects for commands and
                // their instrument number for one beyond the list.
                if (c.instrument == kSyncInstrument) {
                    if (c.effect < kSyncEffectFlags || c.effect > kSyncEffectScene)
                        bad("sync cell with effect other than 1..3");
                    if (c.effect == kSyncEffectFlags && c.parameter == 0) bad("sync flags event with no bits");
                    if (c.note != 0 || c.volume != 0) bad("sync cell carries a note or volume");
                    continue;
                }
                if (c.instrument > m.instruments.size()) bad("instrument number beyond the instruments");
                if (!volume_column_plays(c.volume)) bad("volume-column command is not played");
                if (c.volume >= 0xF0 && c.note != 0) bad("volume-column portamento with a note restarts the note");
                std::string e = effect_problem(c);
                if (!e.empty()) bad(e);
                if (c.note == kNoteOff && c.instrument != 0) bad("key-off with an instrument");
                if (c.note == 0 && c.instrument != 0) bad("instrument without a note");
                if (c.note >= 1 && c.note <= 96 && c.instrument == 0 && c.effect != 3)
                    bad("note without an instrument plays without its relative note");
                if (c.note >= 1 && c.note <= 96 && c.instrument != 0 && c.instrument <= m.instruments.size()) {
                    const Sample& s = m.instruments[c.instrument - 1].sample;
                    const int n = c.note + s.relative_note;
                    // Pitch in steps of 64 per semitone, with finetune halved to that scale. Note
                    // 96 with finetune 127 gives 64 * 95 + 63 = 6143, the highest value; note 1
                    // with finetune -2 gives -1 and is refused.
                    const int x = 64 * (n - 1) + s.finetune / 2;
                    if (n < 1 || n > 96 || x < 0 || x > 6143)
                        bad(note_name(c.note) + " is outside the instrument's eight octaves");
                    // The offset is the parameter times 256 bytes: parameter 4 starts at byte
                    // 1024, so the sample must hold at least 1025 bytes.
                    if (c.effect == 9 && (s.sixteen_bit || c.parameter * 256u >= sample_bytes(s)))
                        bad("sample offset on a 16-bit sample or beyond the sample's end");
                }
                if (c.effect == 9 && (c.note == 0 || c.instrument == 0)) bad("sample offset without a new note");
            }
    }

    // Tone portamento needs a playing instrument, whose relative note sets
    // the target; follow the song in order to know which one plays.
    std::vector<int> playing(static_cast<std::size_t>(m.channel_count > 0 ? m.channel_count : 0), 0);
    // Runs only if the earlier checks found nothing, since order entries and instrument numbers
    // serve here as indices without a test. The condition is tested again at each position, so a
    // problem found here ends the walk after that pattern.
    for (std::size_t i = 0; i < m.order.size() && problems.empty(); ++i) {
        const Pattern& pat = m.patterns[m.order[i]];
        for (int r = 0; r < pat.rows; ++r)
            for (int ch = 0; ch < pat.channels; ++ch) {
                const Cell& c = pat.at(r, ch);
                // The instrument is remembered across positions, so the same pattern can pass late
                // in the song and fail at its start, before a channel has an instrument.
                if (c.instrument != 0 && c.instrument != kSyncInstrument) playing[ch] = c.instrument;
                if (c.effect == 3 && c.instrument != kSyncInstrument && c.note >= 1 && c.note <= 96) {
                    if (playing[ch] == 0)
                        add(where(m.order[i], r, ch) + "tone portamento with no instrument playing");
                    else {
                        const Sample& s = m.instruments[playing[ch] - 1].sample;
                        const int n = c.note + s.relative_note;
                        // The pitch needs no upper test here: with n at most 96 and half the
                        // finetune at most 63, it cannot exceed 6143.
                        if (n < 1 || n > 96 || 64 * (n - 1) + s.finetune / 2 < 0)
                            add(where(m.order[i], r, ch) + "portamento target outside eight octaves");
                    }
                }
            }
    }
    return problems;
}

// Stores each frame as its difference from the one before, starting from 0 and wrapping at 16
// bits. Frames 100 and 98 give 100 and 0xFFFE. An 8-bit sample keeps only the low byte 0xFE, which
// is enough: 100 + 0xFE = 354, whose low byte is 98.
std::vector<std::uint8_t> delta_encode(const Sample& s) {
    std::vector<std::uint8_t> out;
    out.reserve(sample_bytes(s));
    std::uint16_t previous = 0;
    for (std::int16_t frame : s.frames) {
        const std::uint16_t value = static_cast<std::uint16_t>(frame);
        const std::uint16_t delta = static_cast<std::uint16_t>(value - previous);
        previous = value;
        if (s.sixteen_bit)
            put16(out, delta);
        else
            put8(out, delta & 0xFF);
    }
    return out;
}

// A byte with bit 7 set tells which of the five fields follow, lowest bit first: note 49 with
// instrument 1 packs to 0x83, 49, 1. An empty cell still takes the byte 0x80, because cells have
// no position of their own and are placed by counting.
std::vector<std::uint8_t> pack_cells(const Pattern& pattern) {
    std::vector<std::uint8_t> out;
    for (const Cell& c : pattern.cells) {
        const std::array<std::uint8_t, 5> fields{c.note, c.instrument, c.volume, c.effect, c.parameter};
        unsigned mask = 0;
        for (int i = 0; i < 5; ++i)
            if (fields[i] != 0) mask |= 1u << i;
        // The plain form begins with the note itself, so bit 7 of the note must be clear or a
        // reader would take it for a mask.
        if (mask == 0x1F && c.note < 0x80) {
            // All five present: the plain form is as long and needs no mask.
            out.insert(out.end(), fields.begin(), fields.end());
            continue;
        }
        put8(out, 0x80 | mask);
        for (int i = 0; i < 5; ++i)
            if (mask & (1u << i)) put8(out, fields[i]);
    }
    return out;
}

std::vector<std::uint8_t> write_xm(const Module& m) {
    std::vector<std::string> problems = check_module(m);
    if (!problems.empty()) {
        std::string text = "the module cannot be written:";
        for (const std::string& p : problems) text += "\n  " + p;
        throw ModuleError(text);
    }
    std::vector<std::uint8_t> out;
    put_text(out, "Extended Module: ", 17);
    put_text(out, m.name, 20);
    put8(out, 0x1A);
    put_text(out, "Brimvale builder", 20);
    put16(out, 0x0104);
    put32(out, kHeaderSize);
    put16(out, static_cast<unsigned>(m.order.size()));
    put16(out, 0);  // restart position; the demo always restarts at 0
    put16(out, static_cast<unsigned>(m.channel_count));
    put16(out, static_cast<unsigned>(m.patterns.size()));
    put16(out, static_cast<unsigned>(m.instruments.size()));
    put16(out, 1);  // linear frequencies, the only kind the demo plays
    put16(out, m.speed);
    put16(out, m.bpm);
    // The order table takes 256 bytes whatever the song's length. The rest is filled with zeros,
    // and read_xm goes by the length field.
    for (std::size_t i = 0; i < 256; ++i) put8(out, i < m.order.size() ? m.order[i] : 0);

    for (const Pattern& pat : m.patterns) {
        bool empty = true;
        for (const Cell& c : pat.cells)
            if (!(c == Cell{})) empty = false;
        // An all-empty pattern is stored without packed data.
        std::vector<std::uint8_t> packed = empty ? std::vector<std::uint8_t>{} : pack_cells(pat);
        // The size field has 16 bits and put16 drops anything above them, so a longer pattern
        // would get a wrong size without an error.
        if (packed.size() > 0xFFFF) throw ModuleError("a pattern packs to more than 65535 bytes");
        put32(out, kPatternHeaderSize);
        put8(out, 0);
        put16(out, static_cast<unsigned>(pat.rows));
        put16(out, static_cast<unsigned>(packed.size()));
        out.insert(out.end(), packed.begin(), packed.end());
    }

    for (const Instrument& ins : m.instruments) {
        const Sample& s = ins.sample;
        const VolumeEnvelope& e = ins.envelope;
        // Remembered so that the header can be padded to the size it announces. read_xm adds that
        // size to find the sample header, so the two must agree.
        const std::size_t start = out.size();
        put32(out, kInstrumentHeaderSize);
        put_text(out, ins.name, 22);
        put8(out, 0);
        put16(out, 1);
        put32(out, kSampleHeaderSize);
        // The map from notes to samples: each of the 96 notes uses sample 0, the only one written.
        for (int i = 0; i < 96; ++i) put8(out, 0);
        for (std::size_t i = 0; i < 12; ++i) {
            put16(out, i < e.points.size() ? e.points[i].tick : 0);
            put16(out, i < e.points.size() ? e.points[i].value : 0);
        }
        for (int i = 0; i < 48; ++i) put8(out, 0);  // panning envelope
        put8(out, static_cast<unsigned>(e.points.size()));
        put8(out, 0);
        // No sustain point is stored as 0 too; only the flag of value 2 written below tells it
        // apart from a sustain at point 0.
        put8(out, e.sustain_point >= 0 ? static_cast<unsigned>(e.sustain_point) : 0);
        put8(out, 0);
        put8(out, 0);
        put8(out, 0);
        put8(out, 0);
        put8(out, 0);
        put8(out, (e.enabled ? 1u : 0u) | (e.enabled && e.sustain_point >= 0 ? 2u : 0u));
        put8(out, 0);
        for (int i = 0; i < 4; ++i) put8(out, 0);  // auto-vibrato
        put16(out, ins.fadeout);
        while (out.size() < start + kInstrumentHeaderSize) put8(out, 0);

        const std::uint32_t unit = s.sixteen_bit ? 2 : 1;
        put32(out, sample_bytes(s));
        // The file counts loops in bytes and Sample in frames, so a start of 100 in 16-bit data is
        // stored as 200. read_xm divides by the same unit.
        put32(out, s.loop == Loop::none ? 0 : s.loop_start * unit);
        put32(out, s.loop == Loop::none ? 0 : s.loop_length * unit);
        put8(out, s.volume);
        put8(out, static_cast<std::uint8_t>(s.finetune));
        put8(out, static_cast<unsigned>(s.loop) | (s.sixteen_bit ? 0x10u : 0u));
        put8(out, s.panning);
        put8(out, static_cast<std::uint8_t>(s.relative_note));
        put8(out, 0);
        put_text(out, s.name, 22);
        std::vector<std::uint8_t> data = delta_encode(s);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// Lists the sync cells in playing order, each stamped with the start of its row in ticks and
// seconds from the beginning of the song. An order entry without a pattern ends the walk.
// song_seconds may be null; otherwise it receives the total length.
std::vector<SyncEvent> sync_timeline(const Module& m, double* song_seconds) {
    std::vector<SyncEvent> events;
    unsigned speed = m.speed, bpm = m.bpm;
    std::uint64_t tick = 0;
    double seconds = 0.0;
    for (std::size_t position = 0; position < m.order.size(); ++position) {
        if (m.order[position] >= m.patterns.size()) break;
        const Pattern& pat = m.patterns[m.order[position]];
        for (int row = 0; row < pat.rows; ++row) {
            bool broken = false;
            for (int ch = 0; ch < pat.channels; ++ch) {
                const Cell& c = pat.at(row, ch);
                if (c.instrument == kSyncInstrument) {
                    events.push_back(
                        {static_cast<int>(position), m.order[position], row, ch, c.effect, c.parameter, tick, seconds});
                    continue;
                }
                // A change already counts for its own row, because time is added only after all
                // channels are read. If two channels set the same value, the higher channel wins.
                if (c.effect == 0xF && c.parameter != 0) {
                    if (c.parameter < 16)
                        speed = c.parameter;
                    else
                        bpm = c.parameter;
                }
                // Only noted here, so that sync cells in later channels of the breaking row are
                // still recorded.
                if (c.effect == 0xD) broken = true;
            }
            // The row that breaks lasts no time: the next position's first
            // row is read in the same tick.
            if (broken) break;
            tick += speed;
            // A tick lasts 2.5 / bpm seconds: speed 6 at tempo 125 gives 6 * 2.5 / 125 = 0.12
            // seconds per row.
            seconds += speed * 2.5 / bpm;
        }
    }
    if (song_seconds) *song_seconds = seconds;
    return events;
}

namespace {

// Reads little-endian values at absolute offsets. The number and text reads go through need, so a
// file cut short ends in ModuleError instead of a read past the span. It holds a view only, so the
// bytes must outlive it.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> file) : file_(file) {}
    void need(std::size_t at, std::size_t n) const {
        // Compares n with what remains instead of forming at + n, which could wrap for a huge
        // offset or size.
        if (at > file_.size() || n > file_.size() - at) throw ModuleError("the file ends inside its data");
    }
    unsigned u8(std::size_t at) const {
        need(at, 1);
        return file_[at];
    }
    unsigned u16(std::size_t at) const { return u8(at) | (u8(at + 1) << 8); }
    std::uint32_t u32(std::size_t at) const { return u16(at) | (std::uint32_t{u16(at + 2)} << 16); }
    std::string text(std::size_t at, std::size_t n) const {
        need(at, n);
        std::string s;
        for (std::size_t i = 0; i < n && file_[at + i] != 0; ++i) s += static_cast<char>(file_[at + i]);
        return s;
    }

private:
    std::span<const std::uint8_t> file_;
};

}  // namespace

// Takes files with at most one sample per instrument. The offset at moves from block to block by
// the sizes the file itself states, so headers longer than those of write_xm are stepped over
// correctly.
Module read_xm(std::span<const std::uint8_t> file) {
    Reader in(file);
    Module m;
    if (in.text(0, 17) != "Extended Module: ") throw ModuleError("not an XM file");
    m.name = in.text(17, 20);
    const std::uint32_t header_size = in.u32(60);
    const unsigned song_length = in.u16(64);
    m.channel_count = static_cast<int>(in.u16(68));
    const unsigned pattern_count = in.u16(70);
    const unsigned instrument_count = in.u16(72);
    m.speed = static_cast<std::uint16_t>(in.u16(76));
    m.bpm = static_cast<std::uint16_t>(in.u16(78));
    if (song_length > 256 || pattern_count > 256 || instrument_count > 128 || m.channel_count < 1 ||
        m.channel_count > 32)
        throw ModuleError("header counts out of range");
    for (unsigned i = 0; i < song_length; ++i) m.order.push_back(static_cast<std::uint8_t>(in.u8(80 + i)));

    // The header size counts from its own field at offset 60, not from the start of the file.
    std::size_t at = 60 + std::size_t{header_size};
    for (unsigned p = 0; p < pattern_count; ++p) {
        const std::uint32_t length = in.u32(at);
        const int rows = static_cast<int>(in.u16(at + 5));
        const unsigned packed = in.u16(at + 7);
        Pattern pat(rows, m.channel_count);
        std::size_t pos = at + length, end = pos + packed;
        in.need(pos, packed);
        // Cells that the packed data does not reach stay empty, which is also how a pattern stored
        // without data loads. Data for more cells than the grid holds is an error.
        for (std::size_t cell = 0; pos < end; ++cell) {
            if (cell >= pat.cells.size()) throw ModuleError("pattern data beyond its rows");
            std::array<std::uint8_t, 5> f{};
            const unsigned b = in.u8(pos);
            if (b & 0x80) {
                ++pos;
                for (int i = 0; i < 5; ++i)
                    if (b & (1u << i)) f[i] = static_cast<std::uint8_t>(in.u8(pos++));
            } else {
                for (int i = 0; i < 5; ++i) f[i] = static_cast<std::uint8_t>(in.u8(pos++));
            }
            // Tested after the cell, whose length depends on its mask. Until then the reads may
            // pass the pattern's end, but Reader keeps them within the file.
            if (pos > end) throw ModuleError("a packed cell crosses the pattern's end");
            pat.cells[cell] = Cell{f[0], f[1], f[2], f[3], f[4]};
        }
        m.patterns.push_back(std::move(pat));
        at = end;
    }

    for (unsigned n = 0; n < instrument_count; ++n) {
        Instrument ins;
        const std::uint32_t size = in.u32(at);
        ins.name = in.text(at + 4, 22);
        const unsigned samples = in.u16(at + 27);
        if (samples > 1) throw ModuleError("an instrument with more than one sample");
        // Without a sample there is no sample header to step over, so only the name is kept and
        // the stated size leads to the next instrument.
        if (samples == 0) {
            m.instruments.push_back(std::move(ins));
            at += size;
            continue;
        }
        VolumeEnvelope& e = ins.envelope;
        const unsigned points = in.u8(at + 225);
        if (points > 12) throw ModuleError("more than 12 envelope points");
        for (unsigned i = 0; i < points; ++i)
            e.points.push_back({static_cast<std::uint16_t>(in.u16(at + 129 + 4 * i)),
                                static_cast<std::uint16_t>(in.u16(at + 131 + 4 * i))});
        const unsigned type = in.u8(at + 233);
        e.enabled = (type & 1) != 0;
        e.sustain_point = (type & 2) ? static_cast<int>(in.u8(at + 227)) : -1;
        ins.fadeout = static_cast<std::uint16_t>(in.u16(at + 239));
        const std::size_t h = at + size;
        Sample& s = ins.sample;
        const std::uint32_t bytes = in.u32(h);
        const unsigned stype = in.u8(h + 14);
        s.sixteen_bit = (stype & 0x10) != 0;
        const std::uint32_t unit = s.sixteen_bit ? 2 : 1;
        s.loop = static_cast<Loop>(stype & 3);
        // The bit of value 2 decides, so a stored loop type of 3 also loads as ping-pong.
        if (stype & 2) s.loop = Loop::ping_pong;
        s.loop_start = in.u32(h + 4) / unit;
        s.loop_length = in.u32(h + 8) / unit;
        if (s.loop == Loop::none) s.loop_start = s.loop_length = 0;
        s.volume = static_cast<std::uint8_t>(in.u8(h + 12));
        s.finetune = static_cast<std::int8_t>(in.u8(h + 13));
        s.panning = static_cast<std::uint8_t>(in.u8(h + 15));
        s.relative_note = static_cast<std::int8_t>(in.u8(h + 16));
        s.name = in.text(h + 18, 22);
        std::size_t data = h + kSampleHeaderSize;
        in.need(data, bytes);
        std::uint16_t value = 0;
        // An odd last byte of 16-bit data makes no frame, but it is still stepped over, since at
        // advances by the full byte count.
        for (std::uint32_t i = 0; i + unit <= bytes; i += unit) {
            // Running sum that undoes delta_encode, wrapping at 16 bits. For 8-bit data only its
            // low byte counts, read as signed: a sum of 200 gives the frame -56.
            value = static_cast<std::uint16_t>(value + (s.sixteen_bit ? in.u16(data + i) : in.u8(data + i)));
            s.frames.push_back(s.sixteen_bit ? static_cast<std::int16_t>(value)
                                             : static_cast<std::int16_t>(static_cast<std::int8_t>(value & 0xFF)));
        }
        at = data + bytes;
        m.instruments.push_back(std::move(ins));
    }
    return m;
}

}  // namespace brimvale::song
