#include "tools/data/song/song.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "parts/sync_codes.h"
#include "tools/data/song/instruments.h"
#include "tools/data/song/score.h"

namespace brimvale::song {

namespace {

// Channels, one job each; the last one carries only sync cells.
enum Channel : int {
    kKick,
    kSnare,
    kHats,
    kEffects,  // crash, riser and impact
    kBass,
    kPadA,
    kPadB,
    kArp,
    kLead,
    kCounter,  // the choir's counter-melody in the drops that bring one
    kSync,
    kChannelCount
};

// Instrument numbers, in the order of the instrument list below.
enum : std::uint8_t {
    iKick = 1,
    iSnare,
    iClosedHat,
    iOpenHat,
    iCrash,
    iBass,
    iPadMinor,
    iPadMajor,
    iPluck,
    iLead,
    iChoir,
    iRiser,
    iImpact,
    iBell,
    iTom,
    iSoftHat,
    iClap,
    iBrass,
    iSweep,
    iElectroKick,
    iBigSnare,
    iSubBass,
    iSawBass,
    iRide,
    iRoundBass,
    iFullLead
};

constexpr int kRows = 64;  // four bars of sixteen rows
constexpr int kTempo = 125;       // beats a minute
constexpr int kBar = 16;

struct Chord {
    int pad_root;  // the chord pads play their chord at this note
    bool minor;
    // The bass's root, an octave under where it plays: the bass plays from
    // A#-2 to A-3, so every root sounds clearly above its sub octave and
    // the chord changes carry as roots rather than as their fifths.
    int bass_root;
};

// Notes: C-1 = 13, C-2 = 25, C-3 = 37, C-4 = 49.
constexpr Chord Am{46, true, 34};
constexpr Chord F{42, false, 30};
constexpr Chord C{49, false, 25};
constexpr Chord G{44, false, 32};
constexpr Chord Dm{51, true, 27};
constexpr Chord Em{41, true, 29};
constexpr Chord E{41, false, 29};
constexpr Chord Cm{49, true, 25};
constexpr Chord Ab{45, false, 33};
constexpr Chord Eb{40, false, 28};
constexpr Chord Bb{47, false, 23};
constexpr Chord Fm{42, true, 30};
constexpr Chord Gm{44, true, 32};
constexpr Chord A{46, false, 34};

// A chord moved by some semitones, pads and bass together.
constexpr Chord shifted(Chord c, int semitones) {
    return Chord{c.pad_root + semitones, c.minor, c.bass_root + semitones};
}
// The same chord with its bass an octave lower.
constexpr Chord deeper(Chord c) { return Chord{c.pad_root, c.minor, c.bass_root - 12}; }

using Progression = std::array<Chord, 4>;
constexpr Progression kHome{Am, F, C, G};
// The home chords of the opening, with the bass an octave deeper under
// all but the C: the intro keeps the deep sound it was made with.
constexpr Progression kHomeDeep{deeper(Am), deeper(F), C, deeper(G)};
constexpr Progression kLift{F, G, Em, Am};
constexpr Progression kClimb{F, G, F, E};
constexpr Progression kBlaze{Dm, Bb, F, C};  // the home chords a fourth up, in D minor
// The home chords with the second one a fourth over the first: the roots
// climb and fall back rather than step down.
constexpr Progression kHomeTurn{Am, Dm, C, G};
constexpr Progression kBlazeTurnAbout{Dm, Gm, F, C};  // the same, in D minor

Cell note_cell(int note, std::uint8_t instrument, int volume) {
    return Cell{static_cast<std::uint8_t>(note), instrument, static_cast<std::uint8_t>(0x10 + volume), 0, 0};
}

void put(Pattern& p, int row, int channel, int note, std::uint8_t instrument, int volume) {
    p.at(row, channel) = note_cell(note, instrument, volume);
}

void key_off(Pattern& p, int row, int channel) { p.at(row, channel) = Cell{kNoteOff, 0, 0, 0, 0}; }

// Chord pads alternate between two channels bar by bar, so each chord
// rings out under the next one's swell.
void pads(Pattern& p, const Progression& chords, int volume) {
    for (int bar = 0; bar < 4; ++bar) {
        const int row = bar * kBar;
        const int channel = bar % 2 == 0 ? kPadA : kPadB;
        key_off(p, row, bar % 2 == 0 ? kPadB : kPadA);
        const Chord& c = chords[bar];
        put(p, row, channel, c.pad_root, c.minor ? iPadMinor : iPadMajor, volume);
    }
}

// Sixteenth-note arpeggio over the chord tones, in the pads' octave: an
// octave under the lead, so the two never share a register.
void arpeggio(Pattern& p, const Progression& chords, int volume, int accent) {
    static const int shape[kBar] = {0, 1, 2, 3, 2, 1, 0, 1, 0, 1, 2, 3, 4, 3, 2, 1};
    volume = volume * 3 / 2;
    accent = accent * 3 / 2 > 64 ? 64 : accent * 3 / 2;
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& c = chords[bar];
        const int root = c.pad_root;
        const int tones[5] = {root, root + (c.minor ? 3 : 4), root + 7, root + 12, root + 15 + (c.minor ? 0 : 1)};
        for (int i = 0; i < kBar; ++i)
            put(p, bar * kBar + i, kArp, tones[shape[i]], iPluck, i % 4 == 0 ? accent : volume);
    }
}

void four_on_the_floor(Pattern& p, int volume) {
    for (int row = 0; row < kRows; row += 4) put(p, row, kKick, 49, iKick, volume);
}

// Three rising snares into the next pattern.
void snare_fill(Pattern& p, int volume) {
    put(p, 61, kSnare, 49, iSnare, volume - 22);
    put(p, 62, kSnare, 49, iSnare, volume - 14);
    put(p, 63, kSnare, 49, iSnare, volume - 6);
}

void backbeat(Pattern& p, int volume, bool fill) {
    for (int row = 4; row < kRows; row += 8) put(p, row, kSnare, 49, iSnare, volume);
    if (fill) snare_fill(p, volume);
}

void hats(Pattern& p, int volume, bool sixteenths) {
    for (int row = 0; row < kRows; ++row) {
        if (row % 16 == 14)
            put(p, row, kHats, 49, iOpenHat, volume - 4);
        else if (row % 4 == 2)
            put(p, row, kHats, 49, iClosedHat, volume);
        else if (sixteenths && row % 2 == 1)
            put(p, row, kHats, 49, iClosedHat, volume - 20);
    }
}

// Bass on the off-beats, the kick owning the beats.
void offbeat_bass(Pattern& p, const Progression& chords, int volume) {
    for (int bar = 0; bar < 4; ++bar)
        for (int beat = 0; beat < 4; ++beat) {
            const int row = bar * kBar + beat * 4;
            key_off(p, row, kBass);
            put(p, row + 2, kBass, chords[bar].bass_root + 12, iBass, volume);
        }
}

// Rolling sixteenths: root, octave, root after each beat.
void driving_bass(Pattern& p, const Progression& chords, int volume) {
    for (int bar = 0; bar < 4; ++bar)
        for (int beat = 0; beat < 4; ++beat) {
            const int row = bar * kBar + beat * 4;
            const int root = chords[bar].bass_root + 12;
            key_off(p, row, kBass);
            put(p, row + 1, kBass, root, iBass, volume - 8);
            put(p, row + 2, kBass, root + 12, iBass, volume);
            put(p, row + 3, kBass, root, iBass, volume - 4);
        }
}

// Disco octaves: the root on each beat, its octave on the off-beat eighth.
void octave_bass(Pattern& p, const Progression& chords, int volume) {
    for (int bar = 0; bar < 4; ++bar)
        for (int e = 0; e < kBar; e += 2) {
            const int root = chords[bar].bass_root + 12;
            put(p, bar * kBar + e, kBass, e % 4 == 0 ? root : root + 12, iBass, e % 4 == 0 ? volume : volume - 8);
        }
}

// Three, three and two sixteenths across each half bar: root, root, octave,
// then root, fifth, octave, each cut short before the next.
void tresillo_bass(Pattern& p, const Progression& chords, int volume) {
    static const int rows[6] = {0, 3, 6, 8, 11, 14};
    static const int steps[6] = {0, 0, 12, 0, 7, 12};
    for (int bar = 0; bar < 4; ++bar)
        for (int i = 0; i < 6; ++i) {
            const int row = bar * kBar + rows[i];
            put(p, row, kBass, chords[bar].bass_root + 12 + steps[i], iBass, i % 3 == 0 ? volume : volume - 6);
            if (row + 2 < p.rows) key_off(p, row + 2, kBass);
        }
}

// A gallop on every beat: root, root, octave on the first, third and
// fourth sixteenths.
void gallop_bass(Pattern& p, const Progression& chords, int volume) {
    for (int bar = 0; bar < 4; ++bar)
        for (int beat = 0; beat < 4; ++beat) {
            const int row = bar * kBar + beat * 4;
            const int root = chords[bar].bass_root + 12;
            put(p, row, kBass, root, iBass, volume);
            put(p, row + 2, kBass, root, iBass, volume - 10);
            put(p, row + 3, kBass, root + 12, iBass, volume - 4);
        }
}

// Long bass notes: the root held for most of the bar, the octave and the
// fifth pushing into the next.
void held_bass(Pattern& p, const Progression& chords, int volume) {
    for (int bar = 0; bar < 4; ++bar) {
        const int row = bar * kBar;
        const int root = chords[bar].bass_root + 12;
        put(p, row, kBass, root, iBass, volume);
        put(p, row + 10, kBass, root + 12, iBass, volume - 6);
        put(p, row + 14, kBass, root + 7, iBass, volume - 6);
    }
}

void crash(Pattern& p, int row, int volume) { put(p, row, kEffects, 49, iCrash, volume); }

// Toms down from the high one, one every two rows, on the hats' channel.
void tom_fill(Pattern& p, int first_row, int volume) {
    static const int notes[4] = {44, 41, 37, 34};  // G-3 E-3 C-3 A-2
    for (int i = 0; i < 4; ++i) put(p, first_row + 2 * i, kHats, notes[i], iTom, volume + 2 * i);
}

// A broken beat: the kick on one, the and of two and the and of three with
// the bass on it, the snare on two and four with ghost strokes before
// them, sixteenth hats.
void broken_beat(Pattern& p, const Progression& chords, bool fill) {
    pads(p, chords, 46);
    arpeggio(p, chords, 24, 34);
    hats(p, 52, true);
    for (int bar = 0; bar < 4; ++bar) {
        const int row = bar * kBar;
        const int root = chords[bar].bass_root + 12;
        for (int k : {0, 6, 10}) {
            put(p, row + k, kKick, 49, iKick, k == 0 ? 64 : 56);
            put(p, row + k, kBass, k == 6 ? root + 12 : root, iBass, 50);
            key_off(p, row + k + 3, kBass);
        }
        put(p, row + 4, kSnare, 49, iSnare, 56);
        put(p, row + 12, kSnare, 49, iSnare, 56);
        put(p, row + 3, kSnare, 49, iSnare, 24);
        put(p, row + 11, kSnare, 49, iSnare, 20);
    }
    if (fill) snare_fill(p, 56);
}

// Moves the notes of a channel from first to last row by some semitones.
void transpose_rows(Pattern& p, int channel, int first, int last, int semitones) {
    for (int row = first; row <= last; ++row) {
        Cell& c = p.at(row, channel);
        if (c.note >= 1 && c.note <= 96) c.note = static_cast<std::uint8_t>(c.note + semitones);
    }
}

// Moves every note of the given channels by some semitones: a key change.
void transpose(Pattern& p, std::initializer_list<int> channels, int semitones) {
    for (int ch : channels) transpose_rows(p, ch, 0, p.rows - 1, semitones);
}

// Gives a channel's notes another instrument: the same part on a new sound.
void voice(Pattern& p, int channel, std::uint8_t instrument) {
    for (int row = 0; row < p.rows; ++row) {
        Cell& c = p.at(row, channel);
        if (c.note >= 1 && c.note <= 96 && c.instrument != 0) c.instrument = instrument;
    }
}

// Empties rows first..last of a channel, for a bar that breaks the groove.
void clear(Pattern& p, int channel, int first, int last) {
    for (int row = first; row <= last; ++row) p.at(row, channel) = Cell{};
}

// Scales the volume column of a channel's notes from first to last row so
// that it rises from `from` to `to` percent: a swell, the filter-like build.
void swell(Pattern& p, int channel, int first, int last, int from, int to) {
    for (int row = first; row <= last; ++row) {
        Cell& c = p.at(row, channel);
        if (c.note > 96 || c.volume < 0x10 || c.volume > 0x50) continue;  // notes and volume-only cells
        const int percent = from + (to - from) * (row - first) / (last > first ? last - first : 1);
        c.volume = static_cast<std::uint8_t>(0x10 + (c.volume - 0x10) * percent / 100);
    }
}

// Raises the volume column of a channel's notes by percent, at most to 64.
void louder(Pattern& p, int channel, int percent) {
    for (int row = 0; row < p.rows; ++row) {
        Cell& c = p.at(row, channel);
        if (c.note > 96 || c.volume < 0x10 || c.volume > 0x50) continue;  // notes and volume-only cells
        const int v = (c.volume - 0x10) * (100 + percent) / 100;
        c.volume = static_cast<std::uint8_t>(0x10 + (v > 64 ? 64 : v));
    }
}

// Scales every note's volume in the pattern by percent (negative for softer).
void level(Pattern& p, int percent) {
    for (int ch = kKick; ch < kSync; ++ch) louder(p, ch, percent);
}

// Stop time: every channel falls silent from row on, to the end of the pattern.
void stop_time(Pattern& p, int row) {
    for (int ch = kKick; ch < kSync; ++ch) {
        clear(p, ch, row, p.rows - 1);
        key_off(p, row, ch);
    }
}

// A beat of silence before a drop: every channel but the riser's stops.
void drop_out(Pattern& p, int row) {
    for (int ch = kKick; ch < kSync; ++ch) {
        if (ch == kEffects) continue;
        clear(p, ch, row, p.rows - 1);
        key_off(p, row, ch);
    }
}

// Flags on a row that already has some are added to them. A white flash
// takes the ramp flashes' place on its row: it would save their bright
// entries and put them back, leaving the ramp bright until a picture.
void flags(Pattern& p, int row, std::uint8_t bits) {
    const Cell& c = p.at(row, kSync);
    if (c.instrument == kSyncInstrument && c.effect == kSyncEffectFlags) bits = static_cast<std::uint8_t>(bits | c.parameter);
    if ((bits & kSyncWhiteFlash) != 0) bits = static_cast<std::uint8_t>(bits & ~(kSyncGreyFlash | kSyncRedFlash));
    write_sync(p, kSync, row, kSyncEffectFlags, bits);
}
void picture(Pattern& p, int row, int number) {
    write_sync(p, kSync, row, kSyncEffectPicture, static_cast<std::uint8_t>(number));
}
void scene(Pattern& p, int row, std::uint8_t command) { write_sync(p, kSync, row, kSyncEffectScene, command); }
void end_part(Pattern& p, int row) { write_sync(p, kSync, row, kSyncEffectPicture, kSyncPartEndPicture); }

// A white flash together with a ramp flash: the white flash saves the
// ramp while it is bright and puts it back so, and the ramp stays bright,
// a look of its own, for the rest of the tunnel (only a picture held
// between its frames would set the ramps again, and it shows none).
void bright_drop(Pattern& p, int row, std::uint8_t bits) {
    write_sync(p, kSync, row, kSyncEffectFlags, static_cast<std::uint8_t>(kSyncWhiteFlash | bits));
}

// The tunnel's flight quickens by one tick a second on each of the rows.
void quicken(Pattern& p, int first, int last, int every) {
    for (int row = first; row <= last; row += every) flags(p, row, kSyncFaster);
}

// A ripple: a wave for a row or two, then the picture clean again before
// the smear builds up.
void ripple(Pattern& p, int row, std::uint8_t direction, int shown, int rows = 2) {
    scene(p, row, direction);
    picture(p, row + rows, shown);
}

// Sets the ticks of a row from it on, in the effect column of a channel
// that plays no effects.
void speed(Pattern& p, int row, int channel, int ticks) {
    Cell& c = p.at(row, channel);
    c.effect = 0xF;
    c.parameter = static_cast<std::uint8_t>(ticks);
}

// A cut out of white on a downbeat: the flash on the downbeat and the
// picture on the next row, which lasts three ticks and the row after it
// nine, so that the picture comes while the flash still shows (a picture
// switch ends a flash) and every beat keeps its time.
void cut_from_white(Pattern& p, int number) {
    flags(p, 0, kSyncFlash);
    picture(p, 1, number);
    speed(p, 0, kPadB, 3);
    speed(p, 1, kPadB, 9);
    speed(p, 2, kPadB, 6);
}

// The tunnel's colours on the drums: grey on the kick's beats one and
// three, red on the snare's two and four.
void beat_flashes(Pattern& p, int first_bar, int bars) {
    for (int bar = first_bar; bar < first_bar + bars; ++bar)
        for (int beat = 0; beat < 4; ++beat)
            flags(p, bar * kBar + beat * 4, beat % 2 == 0 ? kSyncGreyFlash : kSyncRedFlash);
}

Pattern empty() { return Pattern(kRows, kChannelCount); }

// The melodies, one bar of sixteen rows per line.
constexpr const char* kBellIntro =
    "E-5 .   .   .   .   .   .   .   .   .   .   .   A-4 .   .   .  "
    "C-5 .   .   .   .   .   .   .   .   .   .   .   A-4 .   .   .  "
    "G-5 .   .   .   .   .   .   .   .   .   .   .   E-5 .   .   .  "
    "D-5 .   .   .   .   .   .   .   B-4 .   .   .   .   .   .   .  ";

constexpr const char* kChoirLine =
    "E-4 .   .   .   .   .   .   .   .   .   .   .   .   .   .   .  "
    "F-4 .   .   .   .   .   .   .   .   .   .   .   A-4 .   .   .  "
    "G-4 .   .   .   .   .   .   .   .   .   .   .   .   .   .   .  "
    "D-4 .   .   .   .   .   .   .   B-3 .   .   .   .   .   ^   .  ";

constexpr const char* kThemeA =
    "E-5 .   .   .   .   .   D-5 .   C-5 .   .   .   B-4 .   C-5 .  "
    "A-4 .   .   .   .   .   .   .   C-5 .   .   .   F-5 .   .   .  "
    "E-5 .   .   .   D-5 .   .   .   C-5 .   .   .   G-4 .   .   .  "
    "B-4 .   .   .   .   .   .   .   D-5 .   .   .   G-5 .   F-5 .  ";

// The hook developed: its first two bars as they stand, then the last
// two sequenced a third higher, up to B-5.
constexpr const char* kThemeAVaried =
    "E-5 .   .   .   .   .   D-5 .   C-5 .   .   .   B-4 .   C-5 .  "
    "A-4 .   .   .   .   .   .   .   C-5 .   .   .   F-5 .   .   .  "
    "G-5 .   .   .   F-5 .   .   .   E-5 .   .   .   C-5 .   .   .  "
    "D-5 .   .   .   .   .   .   .   G-5 .   .   .   B-5 .   A-5 .  ";

// The hook at its height: the same opening, the second bar climbing on
// through the chord, the third falling from G-5 and leaping to C-6, the
// fourth up to D-6, the song's highest note (played a fourth up).
constexpr const char* kThemeAPeak =
    "E-5 .   .   .   .   .   D-5 .   C-5 .   .   .   B-4 .   C-5 .  "
    "A-4 .   .   .   C-5 .   .   .   F-5 .   .   .   A-5 .   .   .  "
    "G-5 .   .   .   F-5 .   .   .   E-5 .   .   .   C-6 .   .   .  "
    "B-5 .   .   .   .   .   .   .   D-6 .   .   .   .   .   .   .  ";

// The hook's second voice, mostly a third under it, on the chord tones.
constexpr const char* kThemeAHarmony =
    "C-5 .   .   .   .   .   B-4 .   A-4 .   .   .   G-4 .   A-4 .  "
    "F-4 .   .   .   .   .   .   .   A-4 .   .   .   C-5 .   .   .  "
    "C-5 .   .   .   B-4 .   .   .   G-4 .   .   .   E-4 .   .   .  "
    "G-4 .   .   .   .   .   .   .   B-4 .   .   .   D-5 .   B-4 .  ";

constexpr const char* kThemeC =
    "A-5 .   .   .   G-5 .   F-5 .   .   .   E-5 .   F-5 .   A-5 .  "
    "G-5 .   .   .   .   .   D-5 .   .   .   B-4 .   D-5 .   G-5 .  "
    "E-5 .   .   .   .   .   G-5 .   B-5 .   .   .   A-5 .   G-5 .  "
    "A-5 .   .   .   .   .   .   .   .   .   .   .   ^   .   .   .  ";

constexpr const char* kClimbLine =
    "A-4 .   .   .   C-5 .   .   .   F-5 .   .   .   E-5 .   .   .  "
    "D-5 .   .   .   G-4 .   .   .   B-4 .   .   .   D-5 .   .   .  "
    "C-5 .   .   .   .   .   .   .   A-4 .   .   .   C-5 .   .   .  "
    "B-4 .   .   .   .   .   .   .   G#4 .   .   .   .   .   ^   .  ";

// A run down the scale in the second bar, one up in the fourth.
constexpr const char* kRunsA =
    "A-5 .   .   .   .   .   .   .   C-6 .   .   .   A-5 .   .   .  "
    "B-5 .   .   .   D-6 C-6 B-5 A-5 G-5 F-5 E-5 D-5 B-4 .   .   .  "
    "E-5 .   .   .   .   .   .   .   G-5 .   .   .   B-5 .   .   .  "
    "A-5 .   .   .   C-5 D-5 E-5 F-5 G-5 A-5 B-5 C-6 E-6 .   .   .  ";

// Up into the second bar, down in the third.
constexpr const char* kRunsB =
    "A-5 .   .   .   .   .   E-5 .   .   .   .   .   E-5 F-5 G-5 A-5 "
    "C-6 .   .   .   .   .   A-5 .   .   .   .   .   F-5 .   .   .  "
    "G-5 .   .   .   .   .   .   .   E-6 D-6 C-6 B-5 A-5 G-5 F-5 E-5 "
    "D-5 .   .   .   .   .   .   .   G-5 .   .   .   B-5 .   D-6 .  ";

// The choir's counter-melody: held chord tones under the lead, moving
// when the lead holds.
constexpr const char* kSurgeCounter =
    "C-5 . . . . . . . . . . . B-4 . . . "
    "A-4 . . . . . . . . . . . C-5 . . . "
    "G-4 . . . . . . . E-4 . . . . . . . "
    "D-4 . . . . . . . G-4 . . . B-4 . . . ";

// Part one of the show: the plasma with four images, one every two bars,
// each coming as the one before fades from sight (about four seconds at
// the default processor); the band comes in layer by layer under them.
void next_image(Pattern& p, int row) { write_sync(p, kSync, row, kSyncEffectFlags, kSyncNextImage); }

// Pads and bells; the arpeggio joins with the second image.
Pattern dawn() {
    Pattern p = empty();
    next_image(p, 0);  // image 1 with the first chord
    pads(p, kHomeDeep, 60);
    write_line(p, kLead, 0, kBellIntro, iBell, 54);
    write_line(p, kCounter, 0, kChoirLine, iChoir, 44);  // a second sustained layer: no bare hiss under the bells
    arpeggio(p, kHomeDeep, 28, 38);
    clear(p, kArp, 0, 31);
    next_image(p, 32);  // image 2
    crash(p, 32, 40);
    return p;
}

// The kick and the bass with the third image; snare, hats and the choir
// with the fourth, the overlay.
Pattern pulse() {
    Pattern p = empty();
    next_image(p, 0);  // image 3
    crash(p, 0, 46);
    pads(p, kHomeDeep, 52);
    arpeggio(p, kHomeDeep, 30, 40);
    four_on_the_floor(p, 62);
    offbeat_bass(p, kHomeDeep, 52);
    backbeat(p, 56, true);
    hats(p, 56, false);
    write_line(p, kLead, 0, kChoirLine, iChoir, 50);
    for (int ch : {kSnare, kHats, kLead}) clear(p, ch, 0, 31);
    write_line(p, kCounter, 0, kChoirLine, iChoir, 36);
    transpose(p, {kCounter}, 12);
    clear(p, kCounter, 32, 63);
    level(p, -12);  // the band comes in under the tunnel's theme
    next_image(p, 32);  // image 4, the overlay
    crash(p, 32, 48);
    return p;
}

// Eighth hats with quieter sixteenths between, the off-beats leaning.
void soft_hats(Pattern& p, int volume) {
    for (int row = 0; row < kRows; ++row)
        put(p, row, kHats, 49, iSoftHat, row % 4 == 2 ? volume : (row % 2 == 0 ? volume - 8 : volume - 18));
}

// Open hats on the off-beat eighths over quiet sixteenths; each open hat
// rings until the next stroke on the channel.
void offbeat_hats(Pattern& p, int volume) {
    for (int row = 0; row < kRows; ++row)
        put(p, row, kHats, 49, row % 4 == 2 ? iOpenHat : iClosedHat,
            row % 4 == 2 ? volume - 12 : (row % 2 == 0 ? volume - 16 : volume - 26));
}


// A ride instead of the hats, every `every` rows, the beats struck
// harder: time kept by a ring rather than by ticks.
void ride(Pattern& p, int volume, int every) {
    for (int row = 0; row < kRows; row += every) put(p, row, kHats, 49, iRide, row % 4 == 0 ? volume : volume - 12);
}

// Soft snare strokes round the backbeat, on rows the snare leaves free.
void ghost_snares(Pattern& p, int volume) {
    for (int bar = 0; bar < 4; ++bar)
        for (int r : {7, 10, 15}) {
            Cell& c = p.at(bar * kBar + r, kSnare);
            if (c == Cell{}) c = note_cell(49, iSnare, volume);
        }
}

// A tom figure across the beat on a channel the section leaves free: a
// percussion layer over the groove.
void tom_layer(Pattern& p, int channel, int volume) {
    static const int rows[4] = {3, 6, 11, 14};
    static const int notes[4] = {44, 41, 44, 37};  // G-3 E-3 G-3 C-3
    for (int bar = 0; bar < 4; ++bar)
        for (int i = 0; i < 4; ++i) put(p, bar * kBar + rows[i], channel, notes[i], iTom, volume - (i % 2) * 6);
}

// A snare roll from first to last row that quickens from eighths to
// sixteenths halfway, over toms that climb an octave on the eighths: a
// build that rises without the riser. The toms carry the pitch: a snare
// played much above its own would fold its noise back down the spectrum.
void rising_roll(Pattern& p, int first, int last, int from_volume, int to_volume) {
    const int length = last - first;
    for (int row = first; row <= last; ++row) {
        const int span = row - first;
        const int volume = from_volume + (to_volume - from_volume) * span / length;
        if (span % 2 == 0) put(p, row, kHats, 37 + 12 * span / length, iTom, volume - 6);
        if (span < length / 2 && span % 2 != 0) continue;
        put(p, row, kSnare, 49, iSnare, volume);
    }
}

// The tunnel's colours every few rows from first to last, grey and
// red in turn, so that each ramp has time to come back between its flashes.
void strobe(Pattern& p, int first, int last, int every) {
    for (int row = first, n = 0; row <= last; row += every, ++n) flags(p, row, n % 2 == 0 ? kSyncGreyFlash : kSyncRedFlash);
}

// Part two of the show begins with the theme: the screen turns white and
// the tunnel comes out of it by the third bar, bends one way, swings and
// swings round, flashes on the drums, quickening on the last bar's beats;
// the band stops for the last beat under the riser, the song's only one.
//
// The tunnel changes its look with every phrase: the bends as it comes
// out of the white, the twist from the first drop to the end, the swing
// rounder on the drop's second half and quicker on its toms, its rings
// white and red from the lift's break on, calm through the breakdown, and
// all of it bright, faster and rushing on the roll's last bar.
Pattern theme() {
    Pattern p = empty();
    write_sync(p, kSync, 0, kSyncEffectFlags, kSyncEndPartOne);  // end of part one
    crash(p, 0, 50);
    pads(p, kHomeDeep, 46);
    arpeggio(p, kHomeDeep, 26, 36);
    four_on_the_floor(p, 64);
    backbeat(p, 56, false);
    hats(p, 56, false);
    offbeat_bass(p, kHomeDeep, 50);
    write_line(p, kCounter, 0, kChoirLine, iChoir, 40);
    level(p, -28);  // a verse under the drop it leads to
    // The hook, stated plainly over it: the tune that every drop brings back.
    write_line(p, kLead, 0, kThemeA, iLead, 56);
    put(p, 32, kEffects, 49, iRiser, 64);
    drop_out(p, 60);
    // The tunnel bends as soon as its opening fade is done: the drift, the
    // swing and the round swing, ten rows apart, up to the twist on the drop.
    flags(p, 34, kSyncNextPath | kSyncPathXStep);
    flags(p, 44, kSyncNextPath | kSyncPathXStep);
    flags(p, 54, kSyncNextPath | kSyncPathYStep | kSyncPathXStep);
    flags(p, 36, kSyncRedFlash);
    flags(p, 44, kSyncRedFlash);
    beat_flashes(p, 3, 1);
    quicken(p, 34, 58, 4);  // rushing on from the moment the opening fade is done
    return p;
}

// The drop on a tight electro kit: the short kick, claps with the snare,
// sixteenth hats and the plucked saw bass rolling; the hook again, a bell
// an octave over the lead. The tunnel turns white, rushes on over the
// first bar, flashes on the beat, swings from its first bar's last beat,
// rounder from the third bar, flashes on the toms.
Pattern tunnel() {
    Pattern p = empty();
    put(p, 0, kEffects, 49, iImpact, 64);  // with its own cymbal wash
    pads(p, kHome, 46);
    four_on_the_floor(p, 64);
    voice(p, kKick, iElectroKick);
    backbeat(p, 50, false);
    for (int bar = 0; bar < 4; ++bar)
        for (int s4 : {4, 12}) put(p, bar * kBar + s4, kCounter, 49, iClap, 48);
    hats(p, 56, true);
    driving_bass(p, kHome, 50);
    voice(p, kBass, iSawBass);
    tom_fill(p, 56, 40);
    write_line(p, kLead, 0, kThemeA, iLead, 58);
    write_line(p, kArp, 0, kThemeA, iBell, 40);
    transpose(p, {kArp}, 12);
    crash(p, 16, 46);
    crash(p, 32, 44);
    crash(p, 48, 40);
    // Red on the snares, both ramps at once on each bar's downbeat; white
    // only on the drop itself.
    for (int bar = 0; bar < 4; ++bar) {
        flags(p, bar * kBar + 4, kSyncRedFlash);
        flags(p, bar * kBar + 12, kSyncRedFlash);
        if (bar > 0) flags(p, bar * kBar, kSyncGreyFlash | kSyncRedFlash);
    }
    // The twist on the drop, the last of the path events: it stays on to
    // the end of the part.
    flags(p, 0, kSyncWhiteFlash | kSyncNextPath);
    quicken(p, 0, 12, 4);
    flags(p, 32, kSyncPathYStep | kSyncGreyFlash);  // the swing rounder
    strobe(p, 56, 62, 2);  // on the toms
    level(p, 30);
    return p;
}

// Swings the sixteenths: each even row a tick longer and each odd one a
// tick shorter, so that every beat keeps its time.
void swing(Pattern& p, int channel) {
    for (int row = 0; row < p.rows; ++row) speed(p, row, channel, row % 2 == 0 ? 7 : 5);
}

// Back to straight time from the row on.
void straight(Pattern& p, int row, int channel) { speed(p, row, channel, 6); }

// A shuffle: disco octaves in the bass, claps on the backbeat and open hats
// on the off-beats under the third theme, every sixteenth swung, a break
// in the third bar and a stop for the last two rows; the tunnel flashes
// red on the off-beats and then on the snares, white and red on the break,
// red on its toms, and comes back in white.
Pattern lift() {
    Pattern p = empty();
    crash(p, 0, 50);
    pads(p, kLift, 46);
    arpeggio(p, kLift, 24, 34);
    four_on_the_floor(p, 64);
    backbeat(p, 52, true);
    offbeat_hats(p, 54);
    octave_bass(p, kLift, 50);
    for (int bar = 0; bar < 4; ++bar)
        for (int s : {4, 12}) put(p, bar * kBar + s, kCounter, 49, iClap, 44);
    write_line(p, kLead, 0, kThemeC, iLead, 56);
    // The third bar breaks: the kick, snare, claps and bass drop out under
    // the melody's high point, a held bass note and toms leading back in.
    for (int ch : {kKick, kSnare, kBass, kCounter}) clear(p, ch, 32, 47);
    put(p, 32, kBass, kLift[2].bass_root + 12, iBass, 50);
    key_off(p, 44, kBass);
    tom_fill(p, 40, 40);
    crash(p, 48, 50);
    flags(p, 0, kSyncGreyFlash);
    quicken(p, 0, 12, 4);
    for (int row = 2; row < 12; row += 4) flags(p, row, kSyncRedFlash);
    // Then on the drums, where the open hats are too soft to be heard as
    // hits: grey on the first bar's last snare and clap, red on the second
    // bar's and grey on the kick between them.
    flags(p, 12, kSyncGreyFlash);
    for (int row = 20; row < 32; row += 4) flags(p, row, row % 8 == 4 ? kSyncRedFlash : kSyncGreyFlash);
    // The break: white rings and red ones.
    write_sync(p, kSync, 32, kSyncEffectFlags, kSyncWhiteFlash | kSyncGreyFlash);
    for (int row = 40; row < 48; row += 2) flags(p, row, kSyncRedFlash);  // the toms
    flags(p, 48, kSyncGreyFlash | kSyncRedFlash);  // back in
    for (int row = 52; row < 64; row += 4) flags(p, row, kSyncRedFlash);
    flags(p, 62, kSyncRedFlash);
    drop_out(p, 62);
    swing(p, kPadB);
    return p;
}

// A breakbeat: kicks on one, the and of one and round beat three, snare
// and clap together on two and four with ghost strokes between, and the
// bass jumping an octave and a fifth across it.
void breakbeat(Pattern& p, const Progression& chords, int clap_channel) {
    soft_hats(p, 40);
    for (int bar = 0; bar < 4; ++bar) {
        const int row = bar * kBar;
        const int root = chords[bar].bass_root + 12;
        put(p, row, kKick, 49, iKick, 64);
        put(p, row + 2, kKick, 49, iKick, 46);
        put(p, row + 10, kKick, 49, iKick, 58);
        put(p, row + 11, kKick, 49, iKick, 44);
        for (int s : {4, 12}) {
            put(p, row + s, kSnare, 49, iSnare, 54);
            put(p, row + s, clap_channel, 49, iClap, 50);
        }
        for (int g : {7, 9, 15}) put(p, row + g, kSnare, 49, iSnare, 22);
        put(p, row, kBass, root, iBass, 52);
        put(p, row + 3, kBass, root + 12, iBass, 44);
        put(p, row + 6, kBass, root, iBass, 48);
        key_off(p, row + 8, kBass);
        put(p, row + 10, kBass, root + 7, iBass, 48);
        put(p, row + 14, kBass, root + 12, iBass, 40);
    }
}

// The tunnel's second drop, in D minor: a breakbeat with ghost snares and
// syncopated kicks over the sub bass, the hook a fourth up on the pluck
// over the choir's counter-line. The tunnel comes in white, twisting
// since the first drop, flashes red on the snares and grey on the bars,
// turns white on the crash, where its swing quickens and it rushes on,
// and flashes on the toms into the build.
Pattern flight() {
    Pattern p = empty();
    put(p, 0, kEffects, 49, iImpact, 60);
    pads(p, kBlaze, 48);
    breakbeat(p, kBlaze, kArp);
    voice(p, kBass, iSubBass);
    write_line(p, kLead, 0, kThemeA, iPluck, 62);
    write_line(p, kCounter, 0, kSurgeCounter, iChoir, 44);
    transpose(p, {kLead, kCounter}, 5);
    tom_fill(p, 56, 40);
    crash(p, 32, 46);
    flags(p, 0, kSyncWhiteFlash);
    quicken(p, 0, 12, 4);
    for (int row = 4; row < 56; row += 8) flags(p, row, kSyncRedFlash);
    for (int bar = 1; bar < 4; ++bar) flags(p, bar * kBar, kSyncGreyFlash);
    // White on the crash, the swing quicker from it and the flight
    // rushing on over the third bar.
    flags(p, 32, kSyncWhiteFlash | kSyncPathXStep);
    quicken(p, 32, 44, 4);
    strobe(p, 56, 60, 2);  // on the toms, clear of the picture held next
    level(p, 26);
    straight(p, 0, kPadB);
    return p;
}

// A build: the band held back well under the drop that follows, the kick
// and the backbeat rising into it.
Pattern climb(const Progression& chords, const char* line, std::uint8_t lead) {
    Pattern p = empty();
    pads(p, chords, 34);
    arpeggio(p, chords, 16, 22);
    for (int row = 0; row < kRows; row += 4) put(p, row, kKick, 49, iKick, 20 + row * 26 / 60);
    // The snare on the backbeat only, rising: the build's pitch, not its
    // noise, is what climbs.
    for (int row = 4; row < kRows; row += 8) put(p, row, kSnare, 49, iSnare, 22 + row * 24 / 60);
    offbeat_bass(p, chords, 28);
    write_line(p, kLead, 0, line, lead, 32);
    return p;
}

// The last bar of a build for the drums alone: the harmony stops and the
// kick and a sixteenth snare roll carry on into the drop.
void drum_bar(Pattern& p, int first_row) {
    for (int ch : {kPadA, kPadB, kArp, kBass, kLead, kCounter}) {
        clear(p, ch, first_row, p.rows - 1);
        key_off(p, first_row, ch);
    }
    clear(p, kSnare, first_row, p.rows - 1);
    for (int row = first_row; row < p.rows; ++row)
        put(p, row, kSnare, 49, iSnare, 34 + (row - first_row) * 24 / (p.rows - first_row));
}

// The choir under the climbing line, an octave below it.
constexpr const char* kClimbChoir =
    "A-3 .   .   .   .   .   .   .   .   .   .   .   .   .   .   .  "
    "B-3 .   .   .   .   .   .   .   .   .   .   .   D-4 .   .   .  "
    "C-4 .   .   .   .   .   .   .   .   .   .   .   .   .   .   .  "
    "B-3 .   .   .   .   .   .   .   G#3 .   .   .   .   .   ^   .  ";

// The breakdown and the build out of it. Two bars without drums: pads,
// the choir and bells on the climbing line over long sub notes, the
// arpeggio coming in; the tunnel flies on dimmer, its bright ramps set
// back, a grey flash on the second bar and nothing else. Then the kick
// on the beats, a roll on snare and toms that quickens, the arpeggio an
// octave up and a riser pitched above the first one; the tunnel flashes
// red with it. The drums alone for the last bar, where all of it burns
// bright, goes up and down faster and rushes on; the band stops for two
// rows before the drop, where the picture show begins.
Pattern tunnel_climb() {
    Pattern p = empty();
    crash(p, 0, 40);
    pads(p, kClimb, 34);
    write_line(p, kLead, 0, kClimbLine, iBell, 44);
    write_line(p, kCounter, 0, kClimbChoir, iChoir, 34);
    offbeat_bass(p, kClimb, 44);
    clear(p, kBass, 0, 31);
    for (int bar = 0; bar < 2; ++bar) {
        put(p, bar * kBar, kBass, kClimb[bar].bass_root + 12, iSubBass, 36);
        key_off(p, bar * kBar + 14, kBass);
    }
    arpeggio(p, kClimb, 18, 26);
    clear(p, kArp, 0, 15);
    transpose_rows(p, kArp, 32, 47, 12);
    swell(p, kArp, 16, 47, 40, 100);
    for (int row = 32; row < 48; row += 4) put(p, row, kKick, 49, iKick, 40 + (row - 32));
    for (int row = 48; row < 62; row += 2) put(p, row, kKick, 49, iKick, 56 + (row - 48) / 2);
    drum_bar(p, 48);
    clear(p, kSnare, 32, 63);
    rising_roll(p, 32, 61, 28, 60);
    // No riser here: the drums alone lead in, toms running down the kit
    // between the climbing ones on the roll's last bar.
    for (int row = 49; row < 62; row += 2) put(p, row, kEffects, 56 - (row - 49) * 3 / 2, iTom, 40 + (row - 49));
    for (int row = 48; row < 62; ++row) put(p, row, kArp, 49, iSoftHat, 24 + (row - 48) * 2);
    stop_time(p, 62);
    // A picture held for a tick sets the tunnel's ramps back from the
    // bright ones of the break: the breakdown flies on dimmer.
    picture(p, 0, 6);
    flags(p, 16, kSyncGreyFlash);
    for (int row : {32, 40, 44, 46}) flags(p, row, kSyncRedFlash);  // the roll
    quicken(p, 32, 44, 4);  // the flight picks up with the kick's return
    bright_drop(p, 48, kSyncGreyFlash | kSyncRedFlash | kSyncPathYStep);  // all of it bright
    quicken(p, 50, 60, 2);
    flags(p, 52, kSyncPathYStep);  // and faster still
    strobe(p, 50, 60, 2);
    return p;
}

// Part three, the picture show, opens on its title at the drop, a tone
// up: the bass in threes and a push of the kick before each bar, claps
// with the snare, ghost strokes and the choir's counter-line. The zoom on
// the hit, ripples, the title turning into the third bar; then the
// town at sunset, white on the cut, a ripple and a zoom in turn, the
// last bar for the drums alone.
Pattern surge() {
    Pattern p = empty();
    put(p, 0, kEffects, 49, iImpact, 64);
    pads(p, kHome, 46);
    four_on_the_floor(p, 64);
    backbeat(p, 56, false);
    hats(p, 54, true);
    tresillo_bass(p, kHome, 52);
    for (int bar = 0; bar < 4; ++bar) {
        put(p, bar * kBar + 14, kKick, 49, iKick, 50);
        for (int s : {4, 12}) put(p, bar * kBar + s, kArp, 49, iClap, 46);
    }
    voice(p, kKick, iElectroKick);
    voice(p, kBass, iSawBass);
    ghost_snares(p, 24);
    write_line(p, kLead, 0, kThemeA, iLead, 58);
    write_line(p, kCounter, 0, kThemeAHarmony, iChoir, 48);  // new in this drop: the hook in two voices
    transpose(p, {kBass, kPadA, kPadB, kLead, kCounter}, 2);  // and a new key
    crash(p, 32, 46);
    drum_bar(p, 48);
    level(p, 16);
    end_part(p, 0);  // part two ends in white and the picture show starts
    // Only the pictures made to tile turn: the others would show their
    // edges and copies.
    scene(p, 1, kSceneZoom);
    ripple(p, 6, kSceneWaveLeft, 1, 3);
    ripple(p, 12, kSceneWaveRight, 1, 3);
    scene(p, 20, kSceneSpinDown);  // two turns, upright on the third bar
    picture(p, 32, 2);
    ripple(p, 34, kSceneWaveRight, 2);
    scene(p, 40, kSceneZoom);
    ripple(p, 48, kSceneWaveLeft, 2);  // the drums alone
    scene(p, 56, kSceneZoom);
    return p;
}

// The first theme back, developed, on the brass doubled by bells over a
// galloping bass, a ride keeping the eighths: the knot, on since the fill
// before, out of white on the hook's first note, zooming on the second bar
// and on the cymbal, one wave after; the clouds on the last bar's cymbal.
Pattern gallery() {
    Pattern p = empty();
    put(p, 0, kEffects, 49, iImpact, 64);
    pads(p, kHome, 44);
    four_on_the_floor(p, 64);
    backbeat(p, 56, true);
    ride(p, 44, 2);  // the ride on the eighths, no hats
    gallop_bass(p, kHome, 50);
    write_line(p, kLead, 0, kThemeAVaried, iBrass, 56);
    write_line(p, kArp, 0, kThemeAVaried, iBell, 34);
    transpose_rows(p, kArp, 0, 31, 12);  // the bells with the brass for the sequence: the top stays for the last drop
    write_line(p, kCounter, 0, kSurgeCounter, iChoir, 44);  // the choir stays on from the drop before
    key_off(p, 63, kCounter);
    crash(p, 32, 50);
    crash(p, 48, 44);
    cut_from_white(p, 7);
    scene(p, 16, kSceneZoom);
    scene(p, 32, kSceneZoom);
    ripple(p, 44, kSceneWaveLeft, 7, 3);
    // The clouds on the last bar's cymbal, drifting in long waves.
    picture(p, 48, 11);
    ripple(p, 50, kSceneWaveLeft, 11, 4);
    return p;
}

// The runs, plucked, over a tribal beat: no hats, the kick and snare of
// the broken beat under toms across it and floor toms on the eighths,
// the sub bass; the band stops for the last beat. The rooftops for three
// bars, a slow wave and a zoom on the tom figure in turn, clean between
// them; the knot on the fill.
Pattern runs() {
    Pattern p = empty();
    crash(p, 0, 50);
    broken_beat(p, kLift, false);
    clear(p, kHats, 0, kRows - 1);
    voice(p, kBass, iSubBass);
    tom_layer(p, kCounter, 50);
    for (int row = 0; row < kRows; row += 2)
        if (row % 16 != 0) put(p, row, kHats, row % 4 == 0 ? 30 : 34, iTom, row % 4 == 0 ? 36 : 28);
    write_line(p, kLead, 0, kRunsA, iPluck, 64);  // plucked, after the synth lead of the drop before
    tom_fill(p, 48, 44);
    stop_time(p, 60);
    picture(p, 0, 15);
    ripple(p, 2, kSceneWaveLeft, 15, 3);
    scene(p, 14, kSceneZoom);
    ripple(p, 34, kSceneWaveRight, 15, 3);
    scene(p, 42, kSceneZoom);
    // The knot on the fill, zooming and swaying, clean in the stop.
    picture(p, 48, 7);
    scene(p, 49, kSceneZoom);
    ripple(p, 52, kSceneWaveLeft, 7, 2);
    return p;
}

// A breakbeat at double pace under the second runs: the kick on one and
// the and of three, snares with ghost strokes, long bass notes; the band
// stops for the last beat. The clouds for three bars, zooming on two
// kicks with one long wave between them; then the night sky.
Pattern more_runs() {
    Pattern p = empty();
    crash(p, 0, 50);
    pads(p, kHomeTurn, 44);
    arpeggio(p, kHomeTurn, 22, 32);
    soft_hats(p, 44);
    held_bass(p, kHomeTurn, 52);
    for (int bar = 0; bar < 4; ++bar) {
        const int row = bar * kBar;
        for (int k : {0, 2, 10}) put(p, row + k, kKick, 49, iKick, k == 0 ? 64 : 54);
        for (int s : {4, 12}) put(p, row + s, kSnare, 49, iSnare, 58);
        for (int g : {7, 9, 14, 15}) put(p, row + g, kSnare, 49, iSnare, g == 15 ? 30 : 22);
    }
    write_line(p, kLead, 0, kRunsB, iBell, 56);  // the intro's bells, running
    tom_fill(p, 48, 38);
    stop_time(p, 60);
    picture(p, 0, 11);
    scene(p, 16, kSceneZoom);
    ripple(p, 33, kSceneWaveRight, 11, 6);
    scene(p, 42, kSceneZoom);
    // The night sky for the last bar and the breakdown after it: a wave
    // on the tom fill, clean in the stop.
    picture(p, 48, 6);
    ripple(p, 50, kSceneWaveLeft, 6, 4);
    return p;
}

// The breakdown in the picture show: the drums out, the hook alone on the
// lead with bells over it, the pads and a soft sub bass under each chord.
// The night sky, which tiles, turns slowly one way and is held, then
// slowly back and is held again: no waves or zooms until the drums return.
Pattern breakdown() {
    Pattern p = empty();
    pads(p, kHome, 58);
    // The hook on the lead, the bells an octave over it, softer.
    write_line(p, kLead, 0, kThemeA, iLead, 40);  // the full lead: softer, so the breakdown stays well under the drops
    write_line(p, kArp, 0, kThemeA, iBell, 40);
    transpose(p, {kArp}, 12);
    for (int bar = 0; bar < 4; ++bar) {
        put(p, bar * kBar, kBass, kHome[bar].bass_root + 12, iSubBass, 40);
        key_off(p, bar * kBar + 14, kBass);
    }
    picture(p, 0, 6);
    scene(p, 2, kSceneSlowSpinUp);
    picture(p, 21, 6);
    scene(p, 34, kSceneSlowSpinDown);
    picture(p, 53, 6);
    return p;
}

// The second half is in C minor, with its own sounds: a soft hat, a clap
// and a brass lead.

constexpr Progression kAscent{Ab, Bb, Fm, G};
constexpr Progression kEmber{Cm, Ab, Eb, Bb};
// The answer drops a minor third, into A minor: the same turn on F, G, E
// minor and A minor, clear of the C and the B flat round it.
constexpr Progression kEmberTurn{F, G, Em, Am};
// The half time a semitone over the answer's A minor, in A major: A, C
// sharp minor, E and G sharp, on its dominant at the end, a half close.
constexpr Progression kGlide{shifted(Ab, 1), shifted(Cm, 1), shifted(Eb, 1), shifted(G, 1)};
constexpr Progression kLastClimb{Bb, C, A, A};

constexpr const char* kAscentLine =
    "C-5 .   .   .   .   .   .   .   D#5 .   .   .   .   .   .   .  "
    "D-5 .   .   .   .   .   .   .   F-5 .   .   .   .   .   .   .  "
    "F-5 .   .   .   G#5 .   .   .   C-6 .   .   .   G#5 .   .   .  "
    "G-5 .   .   .   B-5 .   .   .   D-6 .   .   .   F-6 .   ^   .  ";

// The answer, with the band stopping on three stabs in its second and
// fourth bars.
constexpr const char* kEmberAnswer =
    "C-6 .   .   .   A#5 .   G#5 .   .   .   G-5 .   G#5 .   A#5 .  "
    "D-6 .   .   D-6 .   .   A#5 .   .   .   .   .   .   .   .   .  "
    "A#5 .   .   .   G-5 .   D-5 .   .   .   G-5 .   A#5 .   D-6 .  "
    "C-6 .   .   C-6 .   .   G-5 .   .   .   .   .   ^   .   .   .  ";

constexpr const char* kGlideLine =
    "C-6 .   .   .   .   .   .   .   .   .   .   .   D#6 .   .   .  "
    "D-6 .   .   .   .   .   C-6 .   .   .   .   .   G-5 .   .   .  "
    "A#5 .   .   .   .   .   .   .   G-5 .   .   .   A#5 .   C-6 .  "
    "D-6 .   .   .   .   .   .   .   F-6 .   .   .   D-6 .   ^   .  ";

constexpr const char* kGlideCounter =
    "G#4 . . . . . . . . . . . . . . . "
    "G-4 . . . . . . . . . . . D#4 . . . "
    "D#4 . . . . . . . G-4 . . . . . . . "
    "F-4 . . . . . . . D-4 . . . . . ^ . ";

constexpr const char* kLastClimbLine =
    "D-5 .   .   .   F-5 .   .   .   A#5 .   .   .   F-5 .   .   .  "
    "E-5 .   .   .   G-5 .   .   .   C-6 .   .   .   G-5 .   .   .  "
    "C#5 .   .   .   E-5 .   .   .   A-5 .   .   .   C#6 .   .   .  ";



// Holds a channel's note and raises its volume from `from` to `to` every
// second row from first to last: a swell on one sustained note.
void swell_note(Pattern& p, int channel, int first, int last, int note, std::uint8_t instrument, int from, int to) {
    put(p, first, channel, note, instrument, from);
    for (int row = first + 2; row <= last; row += 2)
        p.at(row, channel) = Cell{0, 0, static_cast<std::uint8_t>(0x10 + from + (to - from) * (row - first) / (last - first)), 0, 0};
}

// The build into the new key: pads and brass swell from a whisper, the
// breakdown's silence of drums kept for two bars; then the kick, claps on
// the half-time backbeat and soft hats come in for the second half;
// no riser: a choir chord swells from the second bar, its upper voice
// ringing on through the beat of silence into the drop.
Pattern ascent() {
    Pattern p = empty();
    pads(p, kAscent, 40);
    write_line(p, kLead, 0, kAscentLine, iBrass, 40);
    for (int bar = 0; bar < 4; ++bar) {
        const int row = bar * kBar;
        put(p, row, kBass, kAscent[bar].bass_root + 12, iBass, 40);
    }
    for (int bar = 2; bar < 4; ++bar) put(p, bar * kBar + 8, kSnare, 49, iClap, 34 + 4 * bar);
    for (int ch : {kPadA, kPadB, kLead, kBass}) swell(p, ch, 0, kRows - 1, 35, 100);
    for (int row = 34; row < kRows; row += 4) put(p, row, kHats, 49, iSoftHat, 24 + row / 4);
    for (int row = 32; row < 48; row += 4) put(p, row, kKick, 49, iKick, 36 + (row - 32));
    for (int row = 48; row < kRows; row += 2) put(p, row, kKick, 49, iKick, 44 + (row - 48));
    // No snare roll: the choir's swell carries this build. The arpeggio
    // comes in with the second bar and climbs an octave for the last
    // two bars.
    arpeggio(p, kAscent, 16, 24);
    clear(p, kArp, 0, 15);
    transpose_rows(p, kArp, 32, 63, 12);
    swell(p, kArp, 16, 63, 40, 100);
    // The choir: D over the first chords, C and then B under it on the
    // last two, the leading note into C minor.
    swell_note(p, kEffects, 16, 63, 63, iChoir, 10, 64);
    swell_note(p, kCounter, 32, 46, 61, iChoir, 14, 40);
    swell_note(p, kCounter, 48, 59, 60, iChoir, 40, 60);
    level(p, 45);  // held back, but clear of the mix's noise floor
    drop_out(p, 60);
    // The fireplace, calm while the drums are out: held still for a bar,
    // one slow wave on the second chord, as the choir comes in, cleared on
    // the brass's next note, then one long wave as the kick quickens,
    // clean in the beat of silence. The bursts wait for the drop.
    picture(p, 0, 10);
    ripple(p, 16, kSceneWaveRight, 10, 8);
    ripple(p, 48, kSceneWaveLeft, 10, 5);
    return p;
}

// The third drop, in the new key: the breakbeat with claps under a ride
// on the beats, the brass theme and the choir under it.
Pattern ember() {
    Pattern p = empty();
    put(p, 0, kEffects, 49, iImpact, 60);
    pads(p, kEmber, 40);
    breakbeat(p, kEmber, kArp);
    clear(p, kHats, 0, kRows - 1);
    ride(p, 48, 4);  // the breakbeat under a ride on the beats, no hats
    write_line(p, kLead, 0, kThemeA, iBrass, 52);
    write_line(p, kCounter, 0, kSurgeCounter, iChoir, 40);
    transpose(p, {kLead, kCounter}, 3);
    crash(p, 32, 44);
    tom_fill(p, 56, 36);
    level(p, 16);
    // The drums are back: the lanterns the whole phrase, white on the
    // hit, turning twice one way, one wave and a zoom, twice the other
    // way, clean again, a wave and a zoom on the tom fill.
    cut_from_white(p, 12);  // the new key's first hit
    scene(p, 4, kSceneSpinUp);
    picture(p, 16, 12);
    ripple(p, 18, kSceneWaveLeft, 12, 3);
    scene(p, 24, kSceneZoom);
    scene(p, 36, kSceneSpinDown);
    picture(p, 48, 12);
    ripple(p, 50, kSceneWaveRight, 12, 2);
    scene(p, 56, kSceneZoom);  // the toms
    return p;
}

// Stop time for one bar: the band strikes the bar's chord on its first
// beat, the and of its first and the and of its second (kick, bass, clap
// and a plucked root) and falls silent, soft hats keeping the second half.
void stabs(Pattern& p, const Progression& chords, int bar, int clap_channel, int volume) {
    const int row = bar * kBar;
    for (int ch : {kKick, kSnare, kBass, kPadA, kPadB, kArp, kHats, kCounter}) clear(p, ch, row, row + kBar - 1);
    for (int ch : {kPadA, kPadB, kCounter}) key_off(p, row, ch);
    const int root = chords[bar].bass_root + 12;
    for (int stab : {0, 3, 6}) {
        put(p, row + stab, kKick, 49, iKick, std::min(volume + 10, 64));
        put(p, row + stab, kBass, root, iBass, std::min(volume + 4, 64));
        put(p, row + stab, clap_channel, 49, iClap, volume - 2);
        put(p, row + stab, kArp, chords[bar].pad_root + 12, iPluck, volume);
    }
    key_off(p, row + 8, kBass);
    for (int h = 8; h < kBar; h += 2) put(p, row + h, kHats, 49, iSoftHat, volume - 20);
}

// The answer: four on the floor with claps, open hats on the off-beats
// and the bass in octaves, the band stopping on three stabs in the second
// and fourth bars, with only soft hats and toms in the gaps. A hold on the castle by night: a
// ripple, a zoom on the first stabs, a longer wave, a zoom on the kick
// and on two of the last stabs.
Pattern ember_answer() {
    Pattern p = empty();
    crash(p, 0, 46);
    pads(p, kEmberTurn, 40);
    offbeat_hats(p, 56);  // open on the off-beats, disco
    four_on_the_floor(p, 62);
    octave_bass(p, kEmberTurn, 52);
    for (int bar = 0; bar < 4; ++bar)
        for (int s : {4, 12}) {
            put(p, bar * kBar + s, kSnare, 49, iSnare, 44);
            put(p, bar * kBar + s, kCounter, 49, iClap, 52);
        }
    write_line(p, kLead, 0, kEmberAnswer, iBrass, 50);
    transpose(p, {kLead}, -3);  // written over the turn in C minor
    for (int bar : {1, 3}) {
        stabs(p, kEmberTurn, bar, kCounter, 50);
        put(p, bar * kBar + 10, kSnare, 37, iTom, 34);
        put(p, bar * kBar + 12, kSnare, 34, iTom, 38);
        put(p, bar * kBar + 14, kSnare, 49, iSnare, 44);
    }
    level(p, 16);
    picture(p, 0, 16);
    ripple(p, 2, kSceneWaveLeft, 16, 2);
    scene(p, 16, kSceneZoom);  // the first stabs
    ripple(p, 32, kSceneWaveLeft, 16, 4);
    scene(p, 40, kSceneZoom);
    for (int stab : {51, 54}) scene(p, stab, kSceneZoom);
    return p;
}

// Half time in the new key, without hats: the kick on one and round
// three, a big snare and a clap on three, the sub bass, the synth lead in
// long notes over the choir.
Pattern glide() {
    Pattern p = empty();
    put(p, 0, kEffects, 49, iImpact, 56);
    pads(p, kGlide, 40);
    for (int bar = 0; bar < 4; ++bar) {
        const int row = bar * kBar;
        const int root = kGlide[bar].bass_root + 12;
        put(p, row, kKick, 49, iKick, 64);
        put(p, row + 10, kKick, 49, iKick, 54);
        put(p, row + 8, kSnare, 49, iSnare, 58);
        put(p, row + 8, kArp, 49, iClap, 50);
        for (int e = 0; e < kBar; e += 2) put(p, row + e, kBass, e % 4 == 0 ? root : root + 12, iBass, e % 4 == 0 ? 50 : 38);
    }
    voice(p, kSnare, iBigSnare);  // no hats: the half time bare, the big snare's tail on its own
    voice(p, kBass, iSubBass);
    write_line(p, kLead, 0, kGlideLine, iLead, 54);  // the synth lead among the brass sections
    write_line(p, kCounter, 0, kGlideCounter, iChoir, 40);
    transpose(p, {kLead, kCounter}, 1);  // written in C minor
    arpeggio(p, kGlide, 16, 24);  // plucked, where the clap leaves room
    for (int bar = 0; bar < 4; ++bar) clear(p, kArp, bar * kBar + 8, bar * kBar + 8);
    for (int bar = 0; bar < 4; ++bar) put(p, bar * kBar + 8, kArp, 49, iClap, 50);
    tom_fill(p, 56, 38);
    crash(p, 32, 44);
    level(p, 16);
    // The lake out of white, zooming on the big snare of every bar (a zoom
    // snaps back two rows on, on the kick) and on the toms, a slow wave
    // from the first and the third bar's last note that the next downbeat
    // clears.
    cut_from_white(p, 4);
    scene(p, 8, kSceneZoom);
    ripple(p, 12, kSceneWaveRight, 4, 4);
    scene(p, 24, kSceneZoom);
    scene(p, 40, kSceneZoom);
    ripple(p, 44, kSceneWaveRight, 4, 4);
    scene(p, 56, kSceneZoom);
    return p;
}

// The last build, held back: the brass climbs to the new key's dominant
// over a synth sweep of its own, tonal, and an arpeggio that climbs an
// octave a bar; then a stop on a single hit and toms into the drop.
Pattern last_climb() {
    Pattern p = climb(kLastClimb, kLastClimbLine, iBrass);
    put(p, 16, kEffects, 49, iSweep, 64);  // cut off by the stop
    tom_fill(p, 24, 22);
    transpose_rows(p, kArp, 16, 31, 12);
    transpose_rows(p, kArp, 32, 47, 24);
    swell(p, kArp, 0, 47, 60, 160);
    // Claps on the backbeat, then on the eighths.
    for (int row = 0; row < 48; ++row)
        if (row < 32 ? row % 8 == 4 : row % 2 == 0) put(p, row, kCounter, 49, iClap, 18 + row * 12 / 47);
    // Unlike the builds before the other drops, this one stops dead on
    // the last bar's downbeat: a single hit, most of a bar of silence as
    // it rings, then toms and a snare roll in the last two beats.
    stop_time(p, 48);
    put(p, 48, kEffects, 49, iImpact, 64);
    put(p, 48, kKick, 49, iKick, 64);
    put(p, 48, kSnare, 49, iSnare, 60);
    tom_fill(p, 56, 48);
    for (int row = 56; row < kRows; ++row) put(p, row, kSnare, 49, iSnare, 30 + (row - 56) * 4);
    for (int row = 56; row < kRows; row += 2) put(p, row, kKick, 49, iKick, 50 + (row - 56));
    // The window panes build with it: a slow turn, a wave, then the slow
    // and the fast turn at once, upright on the hit; a zoom on it, still
    // in the silence, zooms on the toms into the drop.
    picture(p, 0, 8);
    scene(p, 2, kSceneSlowSpinUp);
    picture(p, 20, 8);  // as the slow turn ends
    ripple(p, 22, kSceneWaveLeft, 8, 3);
    scene(p, 29, kSceneSlowSpinUp);
    scene(p, 30, kSceneSpinUp);  // the two together: more than twice as fast
    picture(p, 48, 8);
    scene(p, 49, kSceneZoom);
    for (int row : {56, 59, 62}) scene(p, row, kSceneZoom);
    return p;
}

// The last drop's band, in D minor and the loudest of the song: four on
// the floor under the breakbeat's snares, the rolling bass, the brass
// doubled by bells, the choir, the arpeggio and a crash on every bar; a
// roll in the last bar and a beat of silence after it.
Pattern blaze_band(const Progression& chords, const char* line, std::uint8_t lead, const char* counter, int transposed) {
    Pattern p = empty();
    put(p, 0, kKick, 49, iImpact, 64);
    pads(p, chords, 52);
    arpeggio(p, chords, 26, 36);
    for (int row = 4; row < kRows; row += 4) put(p, row, kKick, 49, iKick, 64);
    for (int bar = 0; bar < 4; ++bar) {
        const int row = bar * kBar;
        for (int s : {4, 12}) put(p, row + s, kSnare, 49, iSnare, 62);
        for (int g : {7, 9, 15}) put(p, row + g, kSnare, 49, iSnare, 26);
        if (bar == 2) crash(p, row, 44);
    }
    soft_hats(p, 46);
    driving_bass(p, chords, 56);
    write_line(p, kLead, 0, line, lead, 60);
    write_line(p, kEffects, 0, line, iBell, 40);
    write_line(p, kCounter, 0, counter, iChoir, 50);
    transpose(p, {kLead, kEffects, kCounter}, transposed);
    // The lead and the bells doubling it at the top of the range; the pads
    // and the choir raised less, so that they stay under the tune.
    for (int ch : {kSnare, kBass, kLead, kEffects}) louder(p, ch, 70);
    louder(p, kPadA, 20);
    louder(p, kPadB, 20);
    louder(p, kCounter, -25);
    for (int row = 48; row < 60; ++row) put(p, row, kSnare, 49, iSnare, 36 + (row - 48) * 2);
    stop_time(p, 60);
    return p;
}

// A tune written in C minor and played a tone up: up through the chord
// and back, answered; the bells' counter-melody under the hook in the last
// drop's second phrase.
constexpr const char* kBlazeLine =
    "C-6 .   .   .   G-5 .   .   .   D#5 .   G-5 .   C-6 .   D-6 .  "
    "D#6 .   .   .   .   .   C-6 .   .   .   G#5 .   .   .   C-6 .  "
    "A#5 .   .   .   G-5 .   D#5 .   .   .   G-5 .   A#5 .   D#6 .  "
    "D-6 .   .   .   .   .   A#5 .   .   .   F-5 .   .   .   ^   .  ";

// The last drop: the hook harmonised, a fourth up, on the synth lead and
// bells over the choir. Two pictures not shown before, two bars each.
Pattern blaze() {
    // The hook in full: the lead doubled by bells, the choir a third under.
    Pattern p = blaze_band(kBlaze, kThemeA, iLead, kThemeAHarmony, 5);
    // Bar by bar it changes: toms close the second bar, and the bells
    // leap an octave over the hook in the third.
    tom_fill(p, 24, 40);
    transpose_rows(p, kEffects, 32, 47, 12);
    // The workshop out of white for two bars, then the crystals for two.
    // A zoom snaps back two rows after it starts, so each one starts on
    // the bass's octave and snaps back on the snare. The workshop mostly
    // clean, so that it reads: zooms onto the snares, one wave from the
    // second bar's first snare to the beat after it. The crystals zoom
    // onto the snares with a wave from each, zoom onto the roll's beats
    // and are clean in the silence.
    cut_from_white(p, 5);
    scene(p, 2, kSceneZoom);
    ripple(p, 20, kSceneWaveLeft, 5, 4);
    scene(p, 26, kSceneZoom);
    picture(p, 32, 9);
    scene(p, 34, kSceneZoom);
    scene(p, 36, kSceneWaveLeft);
    scene(p, 42, kSceneZoom);  // which clears the wave
    scene(p, 44, kSceneWaveRight);
    for (int row : {46, 50, 54}) scene(p, row, kSceneZoom);  // onto the roll
    picture(p, 60, 9);  // clean in the silence
    level(p, -4);  // at full level one peak reached the top of the 8-bit range
    return p;
}

// The last drop again, fuller: the hook at its height on the brass with
// the choir a third under it, the bells' own counter-melody under both,
// the bass in threes and toms across the beat.
Pattern blaze_again() {
    Pattern p = blaze_band(kBlazeTurnAbout, kThemeAPeak, iBrass, kThemeAHarmony, 5);
    // The bells leave the hook for a counter-melody of their own under it,
    // so that the hook stays the top line.
    clear(p, kEffects, 0, 59);
    write_line(p, kEffects, 0, kBlazeLine, iBell, 40);
    transpose(p, {kEffects}, -10);
    louder(p, kEffects, -10);
    clear(p, kBass, 0, 59);
    tresillo_bass(p, kBlazeTurnAbout, 56);
    louder(p, kBass, 70);
    // A tom figure across the beat where the arpeggio was.
    clear(p, kArp, 0, 59);
    tom_layer(p, kArp, 50);
    // The choir rests in the second bar and comes back an octave up; a
    // snare run closes the second bar.
    clear(p, kCounter, 16, 31);
    key_off(p, 16, kCounter);
    transpose_rows(p, kCounter, 32, 47, 12);
    for (int row = 28; row < 32; ++row) put(p, row, kSnare, 49, iSnare, 40 + (row - 28) * 4);
    // The engine out of white for two bars, zooms snapping back onto the
    // snares and a wave from each bar's last snare that the next zoom
    // clears; then the courtyard, which tiles: a zoom, two fast turns,
    // upright on the roll, zooms on the roll and clean in the silence.
    cut_from_white(p, 3);
    for (int snare = 4; snare < 32; snare += 8) {
        scene(p, snare - 2, kSceneZoom);
        if (snare % 16 == 12) scene(p, snare, snare == 12 ? kSceneWaveLeft : kSceneWaveRight);
    }
    picture(p, 32, 14);
    scene(p, 34, kSceneZoom);  // snapping back on the snare, into the turn
    scene(p, 36, kSceneSpinDown);
    picture(p, 48, 14);
    for (int beat : {49, 52, 56}) scene(p, beat, kSceneZoom);  // on the roll
    picture(p, 60, 14);  // clean in the silence
    level(p, 12);
    return p;
}

constexpr Progression kBlazeTurn{Bb, C, Am, A};

constexpr const char* kBlazeAnswer =
    "D-6 .   .   .   C-6 .   A#5 .   .   .   A-5 .   A#5 .   C-6 .  "
    "E-6 .   .   E-6 .   .   C-6 .   .   .   .   .   .   .   .   .  "
    "C-6 .   .   .   A-5 .   E-5 .   .   .   A-5 .   C-6 .   E-6 .  "
    "E-6 .   .   E-6 .   .   C#6 .   .   .   .   .   ^   .   .   .  ";

constexpr const char* kBlazeCounter =
    "F-4 . . . . . . . . . . . D-4 . . . "
    "E-4 . . . . . . . G-4 . . . . . . . "
    "A-4 . . . . . . . . . . . C-5 . . . "
    "C#5 . . . . . . . E-4 . . . ^ . . . ";

// The last drop's answer: the band stops on three stabs in its second and
// fourth bars, on the dominant at the end; the courtyard turns, and the
// planet closes the show in waves that quicken through the third bar.
Pattern blaze_answer() {
    Pattern p = blaze_band(kBlazeTurn, kBlazeAnswer, iBrass, kBlazeCounter, 0);
    for (int bar : {1, 3}) {
        stabs(p, kBlazeTurn, bar, kSnare, 58);
        if (bar == 1) tom_fill(p, bar * kBar + 8, 44);
    }
    // No gap before the last hit: after the last stabs the dominant is
    // held on the brass, the pads and the bass, swelling over a snare roll
    // and toms that run into the final chord.
    for (int row = 56; row < kRows; ++row) put(p, row, kSnare, 49, iSnare, 38 + (row - 56) * 3);
    tom_fill(p, 56, 46);
    swell_note(p, kLead, 56, 63, 70, iBrass, 30, 60);
    swell_note(p, kCounter, 56, 63, 65, iBrass, 24, 50);  // E-5
    swell_note(p, kPadA, 56, 63, kBlazeTurn[3].pad_root, iPadMajor, 30, 56);
    swell_note(p, kBass, 56, 63, kBlazeTurn[3].bass_root + 12, iBass, 44, 60);
    // The courtyard, which tiles, stays on from the drop before: white on
    // the hit and turning slowly through the first bar, where it spun fast
    // before, upright on the third stab, zooming onto the toms. Then the
    // planet for the last two bars: a ripple, zooms on a kick and on two
    // of the last stabs, a longer wave after them (a white flash here read
    // as the end coming early).
    cut_from_white(p, 14);
    scene(p, 2, kSceneSlowSpinUp);
    picture(p, 22, 14);
    for (int row : {24, 28}) scene(p, row, kSceneZoom);
    picture(p, 32, 13);
    ripple(p, 34, kSceneWaveLeft, 13, 2);
    scene(p, 44, kSceneZoom);
    for (int stab : {48, 54}) scene(p, stab, kSceneZoom);
    ripple(p, 57, kSceneWaveRight, 13, 3);
    return p;
}

// The end: the band strikes a D major chord on the brass over a crash;
// the planet, on since the last stabs, flashes white on it and punches
// in coming out of the white, then is held clean while the chord rings.
// The show ends (part four's fade from white) a bar on, so that the fade
// runs over the last of the ring, and the chord is gone before the fade is.
Pattern last_chord() {
    Pattern p = empty();
    // The flash on the hit and the zoom three ticks into it, as a cut out
    // of white times its picture: the row after lasts nine, so the beat
    // keeps its time.
    flags(p, 0, kSyncFlash);
    scene(p, 1, kSceneZoom);
    speed(p, 0, kPadB, 3);
    speed(p, 1, kPadB, 9);
    speed(p, 2, kPadB, 6);
    put(p, 0, kKick, 49, iKick, 64);
    put(p, 0, kSnare, 49, iSnare, 56);
    struct Voice {
        int channel, note;
        std::uint8_t instrument;
        int volume;
        int fall;  // percent of the row before
    };
    const Voice chord[] = {
        {kBass, Dm.bass_root + 12, iBass, 60, 86},
        {kLead, 75, iBrass, 56, 86},     // D-6
        {kCounter, 70, iBrass, 46, 86},
        {kPadA, 67, iBrass, 44, 86},     // F#5: the major third after the minor drops
        {kArp, 63, iPluck, 56, 86},      // D-5
        {kEffects, 49, iCrash, 56, 78},  // the crash, faster: its own tail would outlast the fade
    };
    // Each row the chord falls to 86 % of the row before, an even fall in
    // decibels: about 21 dB by the end a bar on and more than 34 dB by the
    // end of the fade, so nothing still sounds when the show stops. Integer
    // steps, so the file is the same on every compiler.
    constexpr int kRingRows = 46;
    for (const Voice& v : chord) {
        put(p, 0, v.channel, v.note, v.instrument, v.volume);
        int scaled = v.volume * 1000;
        for (int row = 1; row < kRingRows; ++row) {
            scaled = scaled * v.fall / 100;
            p.at(row, v.channel) = Cell{0, 0, static_cast<std::uint8_t>(0x10 + (scaled + 500) / 1000), 0, 0};
        }
        key_off(p, kRingRows, v.channel);
    }
    end_part(p, kBar);
    return p;
}

// The bright hats: the closed ones become the soft hat, and every hat
// plays quieter, the open ones most, so that the metal at the top of the
// spectrum sits under the band.
void soften_hats(Pattern& p) {
    for (int row = 0; row < p.rows; ++row) {
        Cell& c = p.at(row, kHats);
        if (c.instrument == iClosedHat) c.instrument = iSoftHat;
        const int percent = c.instrument == iOpenHat ? 60 : c.instrument == iSoftHat ? 80 : 100;
        if (c.volume >= 0x10 && c.volume <= 0x50) c.volume = static_cast<std::uint8_t>(0x10 + (c.volume - 0x10) * percent / 100);
    }
}

// The breakdown well under the drops round it, by more than 6 dB, so that
// the drop after it lands.
Pattern held_back(Pattern p) {
    level(p, -48);
    return p;
}

// A build from well under the drop before it to near the drop after it;
// its riser keeps its own level.
Pattern build_up(Pattern p, int from = 35) {
    for (int ch = kKick; ch < kSync; ++ch)
        if (ch != kEffects) swell(p, ch, 0, p.rows - 1, from, 95);
    return p;
}

// The lead over the band from the tunnel's drop on: the melody louder, the
// pads, the arpeggio and the choir under it. Where the synth lead (held at
// full level) or the brass carries the tune, the hats, the snare and the
// effects go under it too and the bass well under it, so that a note
// tracker follows the tune (at its old level the bass was the note heard
// even there); elsewhere the bass stays up where its roots carry. In the
// picture show the snare is softer, its ring having covered the tune, and
// the round bass takes the bright one's notes, whose overtones reached
// into the lead's register.
void lead_over_band(Pattern& p, bool picture_show) {
    // Only a sustained voice, the synth lead or the brass, gives a pitch
    // to follow; under plucks and bells the band keeps its level.
    bool sung = false;
    for (int row = 0; row < p.rows; ++row) {
        Cell& c = p.at(row, kLead);
        if (c.instrument == iLead) c.instrument = iFullLead;
        sung = sung || c.instrument == iFullLead || c.instrument == iBrass;
    }
    louder(p, kLead, 30);
    if (sung) {
        for (int ch : {kPadA, kPadB}) louder(p, ch, -45);
        louder(p, kArp, -55);
        louder(p, kCounter, -50);
        louder(p, kBass, -70);
        louder(p, kHats, -30);
        louder(p, kSnare, -20);
        louder(p, kEffects, -35);
    } else {
        for (int ch : {kPadA, kPadB}) louder(p, ch, -30);
        louder(p, kArp, -40);
        louder(p, kCounter, -30);
        louder(p, kBass, 25);
    }
    if (!picture_show) return;
    louder(p, kSnare, -30);
    for (int row = 0; row < p.rows; ++row) {
        Cell& c = p.at(row, kBass);
        if (c.instrument == iBass) c.instrument = iRoundBass;
    }
}

}  // namespace

Module brimvale_score() {
    Module m;
    m.name = "Brimvale";
    m.channel_count = kChannelCount;
    m.speed = 6;
    m.bpm = kTempo;
    m.instruments = {instruments::kick(),          instruments::snare(),          instruments::closed_hat(),
                     instruments::open_hat(),      instruments::crash(),          instruments::bass(),
                     instruments::chord_pad(true), instruments::chord_pad(false), instruments::pluck(),
                     instruments::lead(),          instruments::choir(),          instruments::riser(),
                     instruments::impact(),        instruments::bell(),           instruments::tom(),
                     instruments::soft_hat(),      instruments::clap(),           instruments::brass(),
                     instruments::sweep(),         instruments::electro_kick(),   instruments::big_snare(),
                     instruments::sub_bass(),      instruments::saw_bass(),
                     instruments::ride(),          instruments::round_bass(),
                     instruments::full_lead()};
    // The first half, the tunnel and the picture show's first phrase, sits
    // a little under the second, so that the song climbs to its last drop.
    std::vector<Pattern> first_half = {theme(), tunnel(),  lift(),     flight(), tunnel_climb(),
                                       surge(), runs(),    gallery(),  more_runs()};
    for (Pattern& p : first_half) level(p, -10);
    // The tunnel's drops lower still: the song's arc starts low and the
    // picture show climbs over it.
    for (std::size_t i = 1; i <= 3; ++i) level(first_half[i], -14);
    // Part one: the plasma and its images; the end of part one is the
    // first half's first row.
    m.patterns = {dawn(), pulse()};
    // Part two, the tunnel, and part three, the picture show; then the
    // chord that the fade starts on.
    m.patterns.insert(m.patterns.end(), first_half.begin(), first_half.end());
    for (Pattern p : {held_back(breakdown()), build_up(ascent()), ember(), ember_answer(), glide(),
                      build_up(last_climb(), 40), blaze(), blaze_again(), blaze_answer(), last_chord()})

        m.patterns.push_back(std::move(p));
    // Soft hats from the end of the theme on, and all of them quieter; the
    // intro and the theme keep to their own instruments.
    for (std::size_t i = 3; i < m.patterns.size(); ++i) soften_hats(m.patterns[i]);
    for (std::size_t i = 3; i + 1 < m.patterns.size(); ++i) lead_over_band(m.patterns[i], i >= 7);
    m.order.resize(m.patterns.size());
    for (std::size_t i = 0; i < m.order.size(); ++i) m.order[i] = static_cast<std::uint8_t>(i);
    return m;
}

std::vector<std::uint8_t> build_brimvale_module() { return write_xm(brimvale_score()); }

}  // namespace brimvale::song
