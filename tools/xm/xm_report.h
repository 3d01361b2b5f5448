// What brimvale-xm says about a module: its summary, the warnings for
// everything this engine ignores or plays differently from a full XM
// player, the sync events and the rendered byte stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "music/xm.h"

namespace brimvale::xmtool {

// Loads bytes into xm_module; false with a message when they are not a
// usable module (too short, wrong identification, no channels or no song).
bool load_for_tool(const std::vector<std::uint8_t>& bytes, LoadReport& report, std::string& error);

// The module header: the identification text up to the order table. A
// file that holds it whole loads; what is missing after it reads as zero.
inline constexpr std::size_t kModuleHeaderBytes = 336;

// load_for_tool's two halves. Before loading: the identification and the
// whole module header, from the file's first bytes (at least
// min(size, kModuleHeaderBytes) of them) and its size. After: the load's
// result and the loaded module's channels and song.
bool check_module_start(const std::uint8_t* first, std::size_t size, std::string& error);
bool check_loaded_module(int load_result, std::string& error);

// One line each, in file order, for the loaded module and its report.
std::vector<std::string> module_warnings(const LoadReport& report);

// The readable summary: header, patterns, instruments, samples.
std::string module_summary(const LoadReport& report);

struct SyncEvent {
    std::uint32_t tick;  // player ticks from the start of sound, first is 1
    double seconds;  // when the block of that tick starts playing
    std::uint8_t song_position;
    std::uint16_t row;
    int channel;
    std::uint8_t effect;
    std::uint8_t parameter;
};

// What one sync cell sets, in words.
std::string sync_effect_text(std::uint8_t effect, std::uint8_t parameter);

// Plays the loaded module once through (to the point where it returns to
// position 0) and lists its sync events; stops after max_ticks.
std::vector<SyncEvent> song_sync_events(std::uint32_t rate, std::uint32_t max_ticks);

// Receives the card's bytes one transfer at a time; false stops the render.
using StreamWriter = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;

// The bytes the card plays from the start of sound output, handed to
// `write` transfer by transfer: `max_bytes` of them, or the song once
// through when max_bytes is 0 (up to `cap_bytes`). `looped` tells whether
// the loop point was reached. Returns the number of bytes handed over.
std::uint64_t render_blocks(std::uint32_t rate, std::uint64_t max_bytes, std::uint64_t cap_bytes,
                            bool* looped, const StreamWriter& write);

// What render_blocks would hand over with these arguments, for a header
// that must come first: max_bytes when given, else the song once through,
// rendered and thrown away. The module's live speed and tempo are put back,
// so the next render starts as this one did.
std::uint64_t render_length(std::uint32_t rate, std::uint64_t max_bytes, std::uint64_t cap_bytes, bool* looped);

// render_blocks collected in memory.
std::vector<std::uint8_t> render_stream(std::uint32_t rate, std::uint64_t max_bytes,
                                        std::uint64_t cap_bytes, bool* looped);


}  // namespace brimvale::xmtool
