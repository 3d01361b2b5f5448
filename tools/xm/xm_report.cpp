/*
 * Reports on a loaded module and renders its sound for the tool. A load fills two places: the
 * global xm_module, with what the player uses, and a LoadReport, with what the file said.
 * module_warnings and module_summary set the two side by side, so both must come from the same
 * load. The rest runs the player through BlockScheme, either to collect sync events with the time
 * they are heard or to hand out the sound block by block. These runs share the global player
 * state, so they must not overlap.
 */
#include "tools/xm/xm_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "music/block_scheme.h"
#include "music/mixer.h"
#include "music/player.h"
#include "music/sync.h"
#include "platform/dsp_rate.h"

namespace brimvale::xmtool {

namespace {

// Cuts the result at 511 characters. The arguments go through C varargs, so a std::string has to
// be passed as c_str().
std::string format(const char* pattern, auto... values) {
    char line[512];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

// Module names are fixed-width fields that need not end in a zero byte, so size bounds the read.
// Bytes outside 32 to 126 become '?', and the padding spaces at the end are dropped.
std::string printable(const char* text, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && text[i] != 0; ++i)
        out += (text[i] >= 32 && text[i] < 127) ? text[i] : '?';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// parameter matters only for effect 0xE, where its high digit picks the command. module_warnings
// asks only for effects it reports as ignored, so 0xEA and 0xEB, for instance, have no name here.
const char* effect_name(unsigned effect, unsigned parameter) {
    switch (effect) {
    case 0x0: return "arpeggio";
    case 0x1: return "portamento up";
    case 0x2: return "portamento down";
    case 0x4: return "vibrato";
    case 0x6: return "vibrato and volume slide";
    case 0x7: return "tremolo";
    case 0x8: return "panning";
    case 0xB: return "position jump";
    case 0xE:
        switch (parameter >> 4) {
        case 0x1: return "fine portamento up";
        case 0x2: return "fine portamento down";
        case 0x3: return "glissando control";
        case 0x4: return "vibrato control";
        case 0x5: return "set finetune";
        case 0x6: return "pattern loop";
        case 0x7: return "tremolo control";
        case 0x9: return "retrigger";
        case 0xC: return "note cut";
        case 0xD: return "note delay";
        case 0xE: return "pattern delay";
        default: return "extended effect";
        }
    case 0x10: return "set global volume (G)";
    case 0x11: return "global volume slide (H)";
    case 0x14: return "key off (K)";
    case 0x15: return "set envelope position (L)";
    case 0x19: return "panning slide (P)";
    case 0x1B: return "multi retrigger (R)";
    case 0x1D: return "tremor (T)";
    case 0x21: return "extra fine portamento (X)";
    default: return "unknown effect";
    }
}

// Groups one kind of finding over many cells: a count and the first place.
struct Finding {
    std::uint32_t count = 0;
    int pattern = 0, row = 0, channel = 0;
};
using FindingKey = std::tuple<int, unsigned, unsigned>;  // kind, value, extra

// module_warnings keeps its findings in a map sorted by kind first, so the order here is the order
// of the printed lines.
enum Kind {
    kIgnoredEffect,
    kBreakRow,
    kSlideRate,
    kSpeedZero,
    kVolumeColumn,
    kMissingInstrument,
    kInstrumentRange,
    kNoteRange,
    kBadNote,
    kOffsetPastEnd,
    kPortaNoInstrument,
};

std::string where(const Finding& f) {
    return format("%u cell%s, first at pattern %d row %d channel %d", f.count,
                  f.count == 1 ? "" : "s", f.pattern, f.row, f.channel);
}

// v is one value standing for its whole range, rebuilt from a finding's key. The default can stand
// for 0xE0-0xEF because the caller reports nothing from 0xF0 up.
const char* volume_column_name(unsigned v) {
    if (v < 0x10) return "0x01-0x0F (no meaning)";
    if (v < 0x60) return "0x51-0x5F (no meaning)";
    switch (v >> 4) {
    case 0xA: return "vibrato speed (0xA0-0xAF)";
    case 0xB: return "vibrato (0xB0-0xBF)";
    case 0xC: return "set panning (0xC0-0xCF)";
    case 0xD: return "panning slide left (0xD0-0xDF)";
    default: return "panning slide right (0xE0-0xEF)";
    }
}

}  // namespace

// The size is tested before the bytes are compared, so an empty or short buffer is not read past
// its end. 17 is the length of the signature with its final space. The signature comes before the
// header length, so a short file of another kind is called not a module rather than a cut one.
// read_stream asks while bytes still arrive and takes false as final only once a whole header is
// there.
bool check_module_start(const std::uint8_t* first, std::size_t size, std::string& error) {
    if (size < 17 || std::memcmp(first, "Extended Module: ", 17) != 0) {
        error = "not an Extended Module file (no \"Extended Module: \" header)";
        return false;
    }
    if (size < kModuleHeaderBytes) {
        error = format("cut inside the module header: %zu bytes of %zu", size, kModuleHeaderBytes);
        return false;
    }
    return true;
}

// Looks at the global xm_module, so it must follow the load that gave load_result, before another
// load replaces the module.
bool check_loaded_module(int load_result, std::string& error) {
    if (load_result != kLoadOk) {
        error = "out of memory while loading";
        return false;
    }
    if (xm_module.channel_count == 0) {
        error = "the module has no channels";
        return false;
    }
    if (xm_module.song_length == 0) {
        error = "the module's song is empty (song length 0)";
        return false;
    }
    return true;
}

bool load_for_tool(const std::vector<std::uint8_t>& bytes, LoadReport& report, std::string& error) {
    if (!check_module_start(bytes.data(), bytes.size(), error)) return false;
    return check_loaded_module(load_module_from_memory(bytes.data(), bytes.size(), &report), error);
}

// Speed and tempo are read from xm_module, where playing the song can change them (render_length
// puts them back for that reason). Call this before a render if the lines are to speak of the
// file's defaults.
std::vector<std::string> module_warnings(const LoadReport& r) {
    const XmModule& m = xm_module;
    std::vector<std::string> out;
    if (r.truncated) out.push_back("the file ends before the module does: missing bytes read as zero");
    if (!(r.flags & 1))
        out.push_back("amiga frequency table requested: this engine always uses linear frequencies");
    if (r.file_channel_count > kMaxChannels)
        out.push_back(format("%u channels: only the first 32 play", r.file_channel_count));
    if (r.file_pattern_count > kMaxPatterns)
        out.push_back(format("%u patterns: only the first 256 are kept", r.file_pattern_count));
    if (r.file_instrument_count > kMaxInstruments)
        out.push_back(format("%u instruments: only the first 128 are kept", r.file_instrument_count));
    if (m.song_length > 256)
        out.push_back(format("song length %u: the order table has 256 entries", m.song_length));
    if (r.restart_position != 0)
        out.push_back(format("restart position %u is ignored: the song loops to position 0",
                             r.restart_position));
    if (m.speed == 0 || m.speed > 255)
        out.push_back(format("default speed %u: %s", m.speed,
                             m.speed == 0 ? "every tick reads a row" : "rows never advance"));
    if (m.bpm < 32 || m.bpm > 255)
        out.push_back(format("default tempo %u BPM is outside 32..255: block length %u at 21000 Hz",
                             m.bpm, compute_block_length(21000, m.bpm)));

    const unsigned song = m.song_length < 256 ? m.song_length : 256;
    for (unsigned p = 0; p < song; ++p) {
        // Patterns count from 0, so an entry equal to pattern_count is already one too many: with
        // 5 patterns, 4 is the last that exists.
        if (m.order_table[p] >= m.pattern_count)
            out.push_back(format("song position %u names pattern %u, which the file lacks: "
                                 "it plays as 64 empty rows",
                                 p, m.order_table[p]));
    }

    for (unsigned p = 0; p < m.pattern_count; ++p) {
        // Counted with the file's own rows and channels, not those kept, because the packed data
        // covers them all: 64 rows of 40 channels need 2560 cells, though only 32 channels play.
        const std::uint32_t expected = std::uint32_t(r.file_rows[p]) * r.file_channel_count;
        if (r.file_rows[p] > kMaxRows)
            out.push_back(format("pattern %u has %u rows: only the first 256 are kept", p, r.file_rows[p]));
        if (r.file_rows[p] == 0) out.push_back(format("pattern %u has no rows", p));
        // A pattern without packed data is simply empty, so there is no cell count to compare.
        if (r.packed_size[p] == 0) continue;
        if (r.cells_decoded[p] != expected)
            out.push_back(format("pattern %u: packed data decodes to %u cells, the pattern has %u "
                                 "(%u rows x %u channels)%s",
                                 p, r.cells_decoded[p], expected, r.file_rows[p], r.file_channel_count,
                                 r.cells_decoded[p] > expected ? ": the extra cells are dropped"
                                                               : ": the missing cells are empty"));
        if (r.packed_consumed[p] != r.packed_size[p])
            out.push_back(format("pattern %u: the last cell runs %u bytes past the packed data size %u",
                                 p, r.packed_consumed[p] - r.packed_size[p], r.packed_size[p]));
    }

    std::map<FindingKey, Finding> findings;
    auto note_finding = [&](int kind, unsigned value, unsigned extra, int p, int row, int ch) {
        Finding& f = findings[{kind, value, extra}];
        // The scan below goes upwards by pattern, row and channel, so the place stored at the
        // first count is the earliest one. Later cells with the same key only raise the count.
        if (f.count++ == 0) {
            f.pattern = p;
            f.row = row;
            f.channel = ch;
        }
    };
    for (unsigned p = 0; p < m.pattern_count; ++p) {
        const XmPattern& pattern = m.patterns[p];
        if (pattern.cells == nullptr) continue;
        for (int row = 0; row < pattern.rows; ++row) {
            for (int ch = 0; ch < m.channel_count; ++ch) {
                const XmCell& cell = pattern.cells[row * m.channel_count + ch];
                // A sync cell's effect and parameter are messages to the show, so they are read as
                // 0 here. Otherwise its effects 1 and 2 would be reported as ignored portamento.
                const bool sync = cell.instrument == kSyncInstrument;
                const unsigned e = sync ? 0 : cell.effect, P = sync ? 0 : cell.parameter;
                // Effect 0 with parameter 0 is an empty field. Not listed as ignored are 3, 5, 9,
                // 0xA, 0xC, 0xD and 0xF, and of the extended effects 0xEA and 0xEB.
                const bool ignored = (e == 0 && P != 0) || e == 1 || e == 2 || e == 4 || e == 6 ||
                                     e == 7 || e == 8 || e == 0xB ||
                                     (e == 0xE && (P >> 4) != 0xA && (P >> 4) != 0xB) || e >= 0x10;
                // For 0xE the high digit joins the key, so E1x and E9x become separate lines.
                // Other effects are grouped whatever their parameter.
                if (ignored) note_finding(kIgnoredEffect, e, e == 0xE ? P >> 4 : 0, p, row, ch);
                if (e == 0xD && P != 0) note_finding(kBreakRow, 0, 0, p, row, ch);
                // A06 slides by 6 AND 12 = 4, and A03 by 0. A parameter with a high digit other
                // than 0 is not counted here.
                if (e == 0xA && (P >> 4) == 0 && (P & 3) != 0) note_finding(kSlideRate, 0, 0, p, row, ch);
                if (e == 0xF && P == 0) note_finding(kSpeedZero, 0, 0, p, row, ch);
                const unsigned v = cell.volume;
                // The key is 0 for 0x01-0x0F, 1 for 0x51-0x5F and the high digit for the rest, so
                // 0xC3 and 0xC8 share key 0xC. Values 0x10-0x50, 0x60-0x9F and 0xF0 up give no
                // warning.
                if ((v >= 0x01 && v <= 0x0F) || (v >= 0x51 && v <= 0x5F) || (v >= 0xA0 && v <= 0xEF))
                    note_finding(kVolumeColumn, v < 0xA0 ? (v < 0x51 ? 0 : 1) : (v >> 4), 0, p, row, ch);
                const unsigned n = cell.instrument;
                if (!sync && n != 0) {
                    // The range test must come first, since n is used as an index right after it.
                    if (n > kMaxInstruments) note_finding(kInstrumentRange, n, 0, p, row, ch);
                    else if (m.instruments[n] == nullptr) note_finding(kMissingInstrument, n, 0, p, row, ch);
                }
                // 97 is the format's key off, so it is as valid as the notes 1 to 96 and the empty
                // 0.
                if (cell.note > 97) note_finding(kBadNote, cell.note, 0, p, row, ch);
                if (cell.note >= 1 && cell.note <= 96 && !sync && n >= 1 && n <= kMaxInstruments &&
                    m.instruments[n] != nullptr) {
                    const XmSample& s = *m.instruments[n]->samples[0];
                    const int note = std::uint8_t(cell.note + s.relative_note);
                    // x counts 64 steps a semitone from note 1, and eight octaves make 6144 steps.
                    // Note 96 with finetune 127 gives 6080 + 63 = 6143, the last in range; note 1
                    // with finetune -2 gives -1 and is reported.
                    const int x = 64 * (note - 1) + s.finetune / 2;
                    if (x < 0 || x > 6143) note_finding(kNoteRange, n, 0, p, row, ch);
                    // The parameter counts blocks of 256. 0x10 gives 4096, which is already past a
                    // sample of length 4096, whose last position is 4095.
                    if (e == 9 && std::uint32_t(P) * 256 >= s.length)
                        note_finding(kOffsetPastEnd, n, 0, p, row, ch);
                }
            }
        }
    }
    for (const auto& [key, f] : findings) {
        const auto [kind, value, extra] = key;
        switch (kind) {
        case kIgnoredEffect:
            // extra holds just the high digit of the parameter, so it is shifted back up for
            // effect_name. The first two fields print as one command: value 0xE with extra 9 reads
            // E9.
            out.push_back(format("effect %X%s (%s) is ignored: %s", value,
                                 value == 0xE ? format("%X", extra).c_str() : "",
                                 effect_name(value, extra << 4), where(f).c_str()));
            break;
        case kBreakRow:
            out.push_back("pattern break to a row other than 0 goes to row 0: " + where(f));
            break;
        case kSlideRate:
            out.push_back("volume slide A0x with x not a multiple of 4 slides by x AND 12: " + where(f));
            break;
        case kSpeedZero:
            out.push_back("F00 does not stop the song: every tick reads a row: " + where(f));
            break;
        case kVolumeColumn: {
            // Turns the key back into the first value of its range: 1 gives 0x51, and 0xC gives
            // 0xC0.
            const unsigned v = value == 0 ? 0x01 : value == 1 ? 0x51 : value << 4;
            out.push_back(format("volume column %s is ignored: %s", volume_column_name(v), where(f).c_str()));
            break;
        }
        case kMissingInstrument:
            out.push_back(format("instrument %u is named but has no samples in the file: its notes play "
                                 "on the channel's current sample: %s",
                                 value, where(f).c_str()));
            break;
        case kInstrumentRange:
            out.push_back(format("instrument number %u is above 128 and plays as absent: %s", value,
                                 where(f).c_str()));
            break;
        case kBadNote:
            out.push_back(format("note byte %u is not a note: it plays as a note held to the table's "
                                 "range: %s",
                                 value, where(f).c_str()));
            break;
        case kNoteRange:
            out.push_back(format("notes on instrument %u fall outside the eight octaves and are held "
                                 "to the nearest end: %s",
                                 value, where(f).c_str()));
            break;
        case kOffsetPastEnd:
            out.push_back(format("sample offset past the end of instrument %u's sample: %s", value,
                                 where(f).c_str()));
            break;
        default:
            break;
        }
    }

    if (m.instrument_count >= kSyncInstrument && m.instruments[kSyncInstrument] != nullptr)
        out.push_back("instrument 64 is never played: instrument byte 0x40 marks sync cells");
    for (unsigned n = 1; n <= m.instrument_count; ++n) {
        const XmInstrument* in = m.instruments[n];
        // A null entry is an instrument without samples. It has nothing to check here, and cells
        // that name it were reported above.
        if (in == nullptr) continue;
        if (r.file_sample_count[n] > 1)
            out.push_back(format("instrument %u has %u samples: only the first plays", n, r.file_sample_count[n]));
        if (r.panning_type[n] & 1) out.push_back(format("instrument %u: panning envelope is ignored", n));
        // Bit 0 turns the envelope on and bit 2 its loop, so a loop in an envelope that is off
        // gives no warning.
        if ((in->volume_type & 5) == 5)
            out.push_back(format("instrument %u: volume envelope loop is ignored", n));
        if (r.vibrato_depth[n] != 0)
            out.push_back(format("instrument %u: auto-vibrato is ignored", n));
        if (in->volume_type & 1) {
            // count is what the file claims, while the two loops below go through the points that
            // were kept. Each loop stops at its first finding, to give at most one line an
            // instrument.
            const unsigned count = r.file_volume_point_count[n];
            if (count > kEnvelopePoints)
                out.push_back(format("instrument %u: %u envelope points, only 12 are kept", n, count));
            if (count < 2)
                out.push_back(format("instrument %u: volume envelope with %u point%s stands at %s", n, count,
                                     count == 1 ? "" : "s", count == 1 ? "its value" : "64"));
            for (unsigned i = 1; i < in->volume_point_count; ++i) {
                if (in->volume_points[i][0] <= in->volume_points[i - 1][0]) {
                    out.push_back(format("instrument %u: envelope point %u does not lie after point %u", n, i, i - 1));
                    break;
                }
            }
            for (unsigned i = 0; i < in->volume_point_count; ++i) {
                if (in->volume_points[i][1] > 64) {
                    out.push_back(format("instrument %u: envelope value above 64 at point %u", n, i));
                    break;
                }
            }
        }
        const XmSample& s = *in->samples[0];
        if (s.length != r.file_length[n])
            out.push_back(format("instrument %u: sample length %u held to the %u bytes left in the file", n,
                                 r.file_length[n], s.length));
        if ((r.file_loop_start[n] != s.loop_start || r.file_loop_length[n] != s.loop_length) &&
            (s.type & 3))
            out.push_back(format("instrument %u: sample loop %u+%u held within the sample's %u bytes", n,
                                 r.file_loop_start[n], r.file_loop_length[n], s.length));
        if (s.volume > 64) out.push_back(format("instrument %u: sample volume %u counts as 64", n, s.volume));
    }
    return out;
}

std::string module_summary(const LoadReport& r) {
    const XmModule& m = xm_module;
    std::string out;
    out += format("module     \"%s\"\n", printable(r.module_name, 20).c_str());
    // The high byte is the major version and the low byte the minor one in two hex digits: 0x0104
    // prints as 1.04.
    out += format("tracker    \"%s\", format version %X.%02X\n", printable(r.tracker_name, 20).c_str(),
                  r.version >> 8, r.version & 0xFF);
    out += format("channels   %u\n", m.channel_count);
    out += format("speed      %u ticks per row, tempo %u BPM (blocks of %u, %u, %u samples at 8000, "
                  "16000, 21000 Hz)\n",
                  m.speed, m.bpm, compute_block_length(8000, m.bpm), compute_block_length(16000, m.bpm),
                  compute_block_length(21000, m.bpm));
    out += format("song       %u positions:", m.song_length);
    // The song length may exceed the order table's 256 entries, so both bounds are needed.
    for (unsigned p = 0; p < m.song_length && p < 256; ++p) out += format(" %u", m.order_table[p]);
    out += "\n";
    out += format("patterns   %u\n", m.pattern_count);
    for (unsigned p = 0; p < m.pattern_count; ++p) {
        std::uint32_t notes = 0, syncs = 0;
        const XmPattern& pattern = m.patterns[p];
        // The null test sits in the loop's condition, so a pattern without cells still gets its
        // line, with zero notes and sync cells.
        for (std::uint32_t i = 0; pattern.cells != nullptr && i < std::uint32_t(pattern.rows) * m.channel_count; ++i) {
            // Sync cells are tested first, so a note byte in one of them does not count as music.
            if (pattern.cells[i].instrument == kSyncInstrument) ++syncs;
            else if (pattern.cells[i].note >= 1 && pattern.cells[i].note <= 96) ++notes;
        }
        out += format("  %3u: %3u rows, %5u packed bytes, %4u notes, %3u sync cells\n", p, pattern.rows,
                      r.packed_size[p], notes, syncs);
    }
    out += format("instruments %u\n", m.instrument_count);
    for (unsigned n = 1; n <= m.instrument_count; ++n) {
        const XmInstrument* in = m.instruments[n];
        if (in == nullptr) {
            out += format("  %3u: \"%s\" (no samples)\n", n, printable(r.instrument_name[n], 22).c_str());
            continue;
        }
        out += format("  %3u: \"%s\", %u sample%s, envelope %s (%u points, sustain %u), fade-out %u\n", n,
                      printable(r.instrument_name[n], 22).c_str(), r.file_sample_count[n],
                      r.file_sample_count[n] == 1 ? "" : "s",
                      (in->volume_type & 1) ? ((in->volume_type & 2) ? "on, sustain" : "on") : "off",
                      in->volume_point_count, in->volume_sustain_point, in->fadeout);
        const XmSample& s = *in->samples[0];
        static const char* const loops[4] = {"no loop", "forward loop", "ping-pong loop", "ping-pong loop"};
        // Bits 0 and 1 of the type pick the loop, where 2 and 3 both read as ping-pong; bit 4
        // decides between 8 and 16 bits.
        out += format("       sample \"%s\": %u bytes, %s-bit, %s %u+%u, volume %u, finetune %d, "
                      "relative note %d\n",
                      printable(r.sample_name[n], 22).c_str(), s.length, (s.type & 0x10) ? "16" : "8",
                      loops[s.type & 3], s.loop_start, s.loop_length, s.volume, s.finetune, s.relative_note);
    }
    return out;
}

std::string sync_effect_text(std::uint8_t effect, std::uint8_t parameter) {
    switch (effect) {
    case 1: return format("sync_flags |= 0x%02X", parameter);
    case 2:
        return parameter == kSyncPartEndPicture ? format("sync_picture = 0x%02X, part_end = 2", parameter)
                                                : format("sync_picture = 0x%02X", parameter);
    case 3: return format("sync_scene = 0x%02X", parameter);
    default: return "nothing (stops the channel's slides)";
    }
}

namespace {

// The observer gets no context argument, so its target and the current tick's time are kept here.
// collected points at a local list of song_sync_events and is null outside its run.
std::vector<SyncEvent>* collected = nullptr;
std::uint32_t current_tick = 0;
double current_seconds = 0;

void collect(int channel, std::uint8_t effect, std::uint8_t parameter) {
    collected->push_back(
        {current_tick, current_seconds, player.song_position, player.row, channel, effect, parameter});
}

}  // namespace

// Plays the song without keeping its sound and gives each sync event the time its block is heard,
// which is later than the moment the player reads the row. It ends at the second wrap, or after
// max_ticks if the song does not get there.
std::vector<SyncEvent> song_sync_events(std::uint32_t rate, std::uint32_t max_ticks) {
    std::vector<SyncEvent> events;
    const std::unique_ptr<BlockScheme> scheme(new BlockScheme);  // as in render_blocks
    scheme->start(rate);
    const double card_rate = card_playback_rate(rate);
    std::uint32_t length = 0;
    scheme->first_transfer(&length);
    // The block of tick k is played by the transfer after the one that
    // starts at tick k.
    std::uint64_t heard_at = std::uint64_t(length) * 2;
    collected = &events;
    sync_observer = collect;
    for (current_tick = 1; current_tick <= max_ticks; ++current_tick) {
        // Must be set before end_of_transfer, because collect reads it while the player runs
        // inside that call. heard_at counts bytes: with a first transfer of 420 and a card rate of
        // 21000 bytes a second, tick 1 is heard at 840 / 21000 = 0.04 s.
        current_seconds = double(heard_at) / card_rate;
        scheme->end_of_transfer(&length);
        if (player.song_wraps >= 2) {
            // The restart's sync cells belong to the next time through.
            while (!events.empty() && events.back().tick == current_tick) events.pop_back();
            break;
        }
        // block_length is read anew after each tick, so a tempo change in the song moves the later
        // times correctly.
        heard_at += block_length;
    }
    // Taken off before the list goes away; otherwise a later render would still call collect, with
    // nowhere to put its events.
    sync_observer = nullptr;
    collected = nullptr;
    return events;
}

// With max_bytes set, the run goes on through the song's loop until that many bytes are written.
// With 0 it ends at the second wrap, or at cap_bytes if that comes first, and looped tells which.
// A write that returns false stops either kind; the result counts only the bytes it accepted.
std::uint64_t render_blocks(std::uint32_t rate, std::uint64_t max_bytes, std::uint64_t cap_bytes,
                            bool* looped, const StreamWriter& write) {
    // Not value-initialised: start() sets what the blocks read, and the
    // rest of its buffers is never touched by a short song.
    const std::unique_ptr<BlockScheme> scheme(new BlockScheme);
    scheme->start(rate);
    const std::uint64_t limit = max_bytes != 0 ? max_bytes : cap_bytes;
    std::uint64_t done = 0;
    *looped = false;
    std::uint32_t length = 0;
    const std::uint8_t* bytes = scheme->first_transfer(&length);
    while (done < limit) {
        // The last block is cut to fit: a limit of 1000 with blocks of 420 writes 420, 420 and
        // 160.
        const std::size_t count = std::size_t(std::min<std::uint64_t>(length, limit - done));
        if (!write(bytes, count)) break;
        done += count;
        // The test follows the write, so the block at hand still counts when the wrap ends the
        // run.
        if (max_bytes == 0 && player.song_wraps >= 2) {
            *looped = true;
            break;
        }
        bytes = scheme->end_of_transfer(&length);
    }
    return done;
}

std::uint64_t render_length(std::uint32_t rate, std::uint64_t max_bytes, std::uint64_t cap_bytes, bool* looped) {
    if (max_bytes != 0) {
        *looped = false;
        return max_bytes;
    }
    // Measuring plays the whole song, which can change speed and tempo in xm_module itself.
    // Putting both back lets the real render start as this one did and come to the same length.
    const std::uint16_t speed = xm_module.speed, bpm = xm_module.bpm;
    const std::uint64_t length =
        render_blocks(rate, 0, cap_bytes, looped, [](const std::uint8_t*, std::size_t) { return true; });
    xm_module.speed = speed;
    xm_module.bpm = bpm;
    return length;
}

std::vector<std::uint8_t> render_stream(std::uint32_t rate, std::uint64_t max_bytes,
                                        std::uint64_t cap_bytes, bool* looped) {
    std::vector<std::uint8_t> out;
    // The bytes are copied at once, because they are lent by a BlockScheme that is gone when
    // render_blocks returns.
    render_blocks(rate, max_bytes, cap_bytes, looped, [&](const std::uint8_t* bytes, std::size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        return true;
    });
    return out;
}


}  // namespace brimvale::xmtool
