// VGA: the BIOS modes 03h (80x25 text) and 13h (320x200x256), the DAC, and
// the input status register on a 70.086 Hz refresh timeline.
#pragma once

#include <atomic>
#include <cstdint>

namespace machine {

// Mode 13h timing: 449 lines of 31.78 us per frame; the vertical retrace
// (the sync pulse, when input status bit 3 reads 1) covers lines 412-413.
inline constexpr double kRefreshHz = 70.086;
inline constexpr std::int64_t kFrameNs = std::int64_t(1e9 / kRefreshHz);
inline constexpr int kTotalLines = 449;
inline constexpr std::int64_t kRetraceBeginNs = kFrameNs * 412 / kTotalLines;
inline constexpr std::int64_t kRetraceEndNs = kFrameNs * 414 / kTotalLines;
inline constexpr std::uint32_t kGraphicsMemory = 0xA0000;
inline constexpr std::uint32_t kTextMemory = 0xB8000;

struct Vga {
    std::atomic<std::uint8_t> mode{0x03};
    std::uint8_t dac[768] = {};   // 6-bit components, entry-major
    std::uint8_t write_index = 0;
    std::uint8_t read_index = 0;
    std::uint8_t write_component = 0;
    std::uint8_t read_component = 0;
    std::int64_t last_status_read = -1;  // machine time of the last 0x3DA read
    std::uint8_t last_status = 0;        // what that read returned

    // Input status 1 (0x3DA) at machine time t: bit 3 vertical retrace,
    // bit 0 display disabled. A retrace that began after the previous read
    // reads as under way once, so a reader that was descheduled across one
    // never misses it.
    std::uint8_t input_status(std::int64_t t);

    void set_mode(std::uint8_t mode_number);
    void load_default_palette();

    void attach();
    // Power-on: text mode, and the retrace events from the first.
    void reset();
    // The display's event: retrace number k begins at `due`.
    static void retrace(std::int64_t due);
};

extern Vga vga;

// Retraces begun at or before machine time t.
std::uint64_t retraces_begun(std::int64_t t);

// Machine time at which retrace number k begins.
constexpr std::int64_t retrace_time(std::uint64_t k) { return std::int64_t(k) * kFrameNs + kRetraceBeginNs; }

}  // namespace machine
