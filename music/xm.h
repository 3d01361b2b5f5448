// The in-memory module: everything the player and the mixer need from an
// Extended Module file, decoded once at load time so that nothing is
// unpacked or delta-decoded inside the sound card's interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace brimvale {

inline constexpr int kMaxChannels = 32;
inline constexpr int kMaxPatterns = 256;
inline constexpr int kMaxInstruments = 128;
inline constexpr int kMaxSamplesKept = 5;
inline constexpr int kEnvelopePoints = 12;
// Rows a pattern may have; larger counts in a file are held to this.
inline constexpr int kMaxRows = 256;
// Bytes allocated after a sample's data: the spare byte and room for the
// mixer's wide reads at the end of the data.
inline constexpr std::size_t kSampleGuardBytes = 8;

// Five bytes, read by row pointer, five bytes apart.
struct XmCell {
    std::uint8_t note;  // 0 none, 1..96 a note, 97 key-off
    std::uint8_t instrument;  // 0 none; 0x40 marks a sync cell
    std::uint8_t volume;  // the volume column byte
    std::uint8_t effect;
    std::uint8_t parameter;
};
static_assert(sizeof(XmCell) == 5);

struct XmPattern {
    XmCell* cells;  // rows x channel_count, row-major
    std::uint16_t rows;
};

struct XmSample {
    std::uint32_t length;  // bytes
    std::uint32_t loop_start;  // bytes
    std::uint32_t loop_length;  // bytes
    std::uint8_t volume;  // 0..64
    std::int8_t finetune;
    std::uint8_t type;  // bits 0-1 loop (1 forward, 2 ping-pong), bit 4 16-bit
    std::uint8_t panning;
    std::int8_t relative_note;
    // length decoded bytes followed by spare bytes that repeat the last
    // value; null when length is 0.
    std::uint8_t* data;
};

struct XmInstrument {
    std::uint16_t volume_points[kEnvelopePoints][2];  // (x tick, y 0..64)
    std::uint8_t volume_point_count;
    std::uint8_t volume_sustain_point;
    std::uint8_t volume_loop_start;
    std::uint8_t volume_loop_end;
    std::uint8_t volume_type;  // bit 0 on, bit 1 sustain, bit 2 loop
    std::uint16_t fadeout;
    std::uint16_t sample_count;  // samples kept in `samples`, at most 5
    XmSample* samples[kMaxSamplesKept];
};

struct XmModule {
    std::uint16_t song_length;
    std::uint16_t channel_count;  // at most 32
    std::uint16_t pattern_count;  // at most 256
    std::uint16_t instrument_count;  // at most 128
    std::uint16_t speed;  // live ticks per row
    std::uint16_t bpm;  // live tempo
    std::uint8_t order_table[256];
    XmPattern patterns[kMaxPatterns];
    XmInstrument* instruments[kMaxInstruments + 1];  // slot 0 never filled
};

extern XmModule xm_module;

inline constexpr int kLoadOk = 0;
inline constexpr int kLoadOutOfMemory = 2;
inline constexpr int kLoadFileMissing = 3;

// Called by main once, before sound starts, with "brimvale.bv1". Returns
// 0 (loaded), 2 (memory ran out; what was loaded stays) or 3 (the file
// cannot be opened). Any byte sequence loads: fields beyond the limits
// above are dropped, missing bytes read as zero.
int load_module(const char* path);

// The same decoding from bytes already in memory (tools, tests, fuzzer).
int load_module_from_memory(const std::uint8_t* bytes, std::size_t size);

// What the file held beyond what the module keeps, for the XM tool's
// warnings. Filled by the load that is given it.
struct LoadReport {
    char module_name[21];
    char tracker_name[21];
    std::uint16_t version;
    std::uint16_t restart_position;
    std::uint16_t flags;  // bit 0: linear frequency table
    std::uint16_t file_channel_count;
    std::uint16_t file_pattern_count;
    std::uint16_t file_instrument_count;
    std::uint16_t file_rows[kMaxPatterns];  // rows before holding to kMaxRows
    std::uint32_t packed_size[kMaxPatterns];
    std::uint32_t packed_consumed[kMaxPatterns];  // bytes the cells took
    std::uint32_t cells_decoded[kMaxPatterns];
    std::uint16_t file_sample_count[kMaxInstruments + 1];
    std::uint8_t file_volume_point_count[kMaxInstruments + 1];
    std::uint8_t panning_type[kMaxInstruments + 1];
    std::uint8_t panning_point_count[kMaxInstruments + 1];
    std::uint8_t vibrato_depth[kMaxInstruments + 1];
    char instrument_name[kMaxInstruments + 1][23];
    char sample_name[kMaxInstruments + 1][23];  // first sample
    std::uint32_t file_length[kMaxInstruments + 1];  // first sample, before clamping
    std::uint32_t file_loop_start[kMaxInstruments + 1];
    std::uint32_t file_loop_length[kMaxInstruments + 1];
    bool truncated;  // the file ended before the module did
};

int load_module_from_memory(const std::uint8_t* bytes, std::size_t size, LoadReport* report);

// The same decoding from an open file of `size` bytes, read only where the
// loader reads (never held whole in memory). A failed read counts as the
// file's end; ferror tells.
int load_module_from_file(std::FILE* file, std::size_t size, LoadReport* report);

// Frees everything the last load allocated and clears xm_module. For
// tools, tests and the fuzzer; the demo never frees its module.
void release_module();

}  // namespace brimvale
