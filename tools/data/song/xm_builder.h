// The module builder: a score held in plain records, written out as an
// XM 1.04 file that the demo's player and ordinary trackers both load.
//
// The builder accepts only what the demo's player plays: one sample per
// instrument, volume envelopes with an optional sustain point (no
// envelope loop), forward or ping-pong sample loops, and a short list of
// effects and volume-column commands (see check_module). Anything else is
// refused with a message naming the pattern, row and channel, so a score
// can never rely on a feature that the demo would silently ignore.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/demo_state.h"

namespace brimvale::song {

inline constexpr std::uint8_t kNoteOff = 97;
// Sync cells (kSyncInstrument and the kSyncEffect* codes) are the demo's
// own constants.
using brimvale::kSyncEffectFlags;
using brimvale::kSyncEffectPicture;
using brimvale::kSyncEffectScene;
using brimvale::kSyncInstrument;
using brimvale::kSyncPartEndPicture;

// Sizes of the written structures.
inline constexpr std::uint32_t kHeaderSize = 276;  // counted from offset 60
inline constexpr std::uint32_t kFirstPatternOffset = 60 + kHeaderSize;
inline constexpr std::uint32_t kPatternHeaderSize = 9;
inline constexpr std::uint32_t kInstrumentHeaderSize = 263;
inline constexpr std::uint32_t kSampleHeaderSize = 40;

struct Cell {
    std::uint8_t note = 0;        // 0 none, 1..96 C-0..B-7, 97 key-off
    std::uint8_t instrument = 0;  // 0 none, 1..63, or kSyncInstrument
    std::uint8_t volume = 0;      // volume-column byte
    std::uint8_t effect = 0;
    std::uint8_t parameter = 0;

    bool operator==(const Cell&) const = default;
};

struct Pattern {
    Pattern(int rows, int channels);
    Cell& at(int row, int channel) { return cells[static_cast<std::size_t>(row * channels + channel)]; }
    const Cell& at(int row, int channel) const { return cells[static_cast<std::size_t>(row * channels + channel)]; }

    int rows;
    int channels;
    std::vector<Cell> cells;  // row-major
};

enum class Loop : std::uint8_t { none = 0, forward = 1, ping_pong = 2 };

struct Sample {
    std::string name;
    bool sixteen_bit = true;
    // One value per frame; 8-bit samples keep their values in -128..127.
    std::vector<std::int16_t> frames;
    Loop loop = Loop::none;
    std::uint32_t loop_start = 0;   // frames
    std::uint32_t loop_length = 0;  // frames
    std::uint8_t volume = 64;       // 0..64
    std::int8_t finetune = 0;
    std::uint8_t panning = 128;
    std::int8_t relative_note = 0;
};

struct EnvelopePoint {
    std::uint16_t tick;
    std::uint16_t value;  // 0..64
};

struct VolumeEnvelope {
    bool enabled = false;
    std::vector<EnvelopePoint> points;  // 2..12 when enabled
    int sustain_point = -1;             // -1: no sustain
};

struct Instrument {
    std::string name;
    Sample sample;
    VolumeEnvelope envelope;
    std::uint16_t fadeout = 0;  // 0..4095
};

struct Module {
    std::string name;
    int channel_count = 8;
    std::uint16_t speed = 6;  // ticks per row, 1..31
    std::uint16_t bpm = 125;  // 32..255
    std::vector<std::uint8_t> order;
    std::vector<Pattern> patterns;
    std::vector<Instrument> instruments;  // instrument n is instruments[n - 1]
};

class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every reason why the module cannot be written, one line each; empty when
// it can.
std::vector<std::string> check_module(const Module& module);

// The module as an XM file. Throws ModuleError listing check_module's
// findings when there are any.
std::vector<std::uint8_t> write_xm(const Module& module);

// Reads back a file written by write_xm (any XM 1.04 file whose
// instruments hold at most one sample each). Throws ModuleError on a
// truncated or inconsistent file.
Module read_xm(std::span<const std::uint8_t> file);

// Delta coding of sample data as the file stores it: each stored value is
// the difference from the previous one, wrapping at the value's width.
std::vector<std::uint8_t> delta_encode(const Sample& sample);

// Packs one pattern's cells as the file stores them.
std::vector<std::uint8_t> pack_cells(const Pattern& pattern);

// A sync cell met on one pass through the song, in play order.
struct SyncEvent {
    int position;  // order index
    int pattern;
    int row;
    int channel;
    std::uint8_t effect;
    std::uint8_t parameter;
    std::uint64_t tick;  // song ticks from the start to the tick that reads the row
    double seconds;      // the same at the tempo's nominal 2.5 / bpm seconds per tick
};

// Every sync cell of one pass through the song, following speed and
// tempo changes and pattern breaks (a breaking row lasts no time: the
// demo's player reads the next position's first row in the same tick),
// and the length of that pass.
std::vector<SyncEvent> sync_timeline(const Module& module, double* song_seconds = nullptr);

// Name of a note for messages and listings: "C-4", "A#5", "off".
std::string note_name(int note);
// Note number from a name such as "C-4", "F#2" or "Db5"; -1 when the name
// is not a note.
int parse_note(const std::string& name);

}  // namespace brimvale::song
