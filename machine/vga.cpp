#include "machine/vga.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "machine/board.h"
#include "machine/cpu.h"
#include "machine/io.h"
#include "machine/machine.h"
#include "machine/scheduler.h"

namespace machine {

Vga vga;

namespace {
constexpr int kMaxWatchers = 4;
std::mutex watchers_mutex;
RetraceWatcher* watchers[kMaxWatchers] = {};
std::atomic<int> watcher_count{0};  // spares a retrace without watchers the hand-over

struct RetraceCall {
    std::uint64_t k;
    std::int64_t t;
};

void tell_watchers(void* p) {
    const RetraceCall& c = *static_cast<const RetraceCall*>(p);
    std::lock_guard<std::mutex> lock(watchers_mutex);
    for (RetraceWatcher* w : watchers)
        if (w) w->retrace(c.k, c.t);
}
}  // namespace

void watch_retraces(RetraceWatcher* watcher) {
    std::lock_guard<std::mutex> lock(watchers_mutex);
    for (auto& w : watchers)
        if (w == nullptr) {
            w = watcher;
            watcher_count.fetch_add(1);
            return;
        }
}

void unwatch_retraces(RetraceWatcher* watcher) {
    std::lock_guard<std::mutex> lock(watchers_mutex);
    for (auto& w : watchers)
        if (w == watcher) {
            w = nullptr;
            watcher_count.fetch_sub(1);
        }
}

void Vga::retrace(std::int64_t due) {
    const std::uint64_t k = retraces_begun(due) - 1;
    post_event(kRetraceEvent, retrace_time(k + 1));
    if (watcher_count.load() == 0) return;
    RetraceCall call{k, due};
    host_call(tell_watchers, &call);
}

std::uint64_t retraces_begun(std::int64_t t) {
    if (t < kRetraceBeginNs) return 0;
    return std::uint64_t((t - kRetraceBeginNs) / kFrameNs) + 1;
}

std::uint8_t Vga::input_status(std::int64_t t) {
    std::int64_t phase = t % kFrameNs;
    bool retrace = phase >= kRetraceBeginNs && phase < kRetraceEndNs;
    if (!retrace && last_status_read >= 0 && retraces_begun(t) > retraces_begun(last_status_read))
        retrace = true;
    last_status_read = t;
    bool blank = phase >= kFrameNs * 400 / kTotalLines;
    return std::uint8_t((retrace ? 0x08 : 0) | (blank || retrace ? 0x01 : 0));
}

namespace {

// The default 256-colour palette of mode 13h: the 16 text colours, a grey
// ramp, then 24 hues at three intensities and three saturations.
void default_palette(std::uint8_t* dac) {
    static const std::uint8_t ega[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const std::uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    static const std::uint8_t levels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    // Hue walk: blue, magenta, red, yellow, green, cyan, back to blue.
    static const std::uint8_t hue[24][3] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
        {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
        {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
    std::memset(dac, 0, 768);
    for (int i = 0; i < 16; ++i) std::memcpy(dac + 3 * i, ega[i], 3);
    for (int i = 0; i < 16; ++i) dac[3 * (16 + i)] = dac[3 * (16 + i) + 1] = dac[3 * (16 + i) + 2] = grey[i];
    for (int g = 0; g < 9; ++g)
        for (int h = 0; h < 24; ++h)
            for (int c = 0; c < 3; ++c) dac[3 * (32 + 24 * g + h) + c] = levels[g][hue[h][c]];
}

// DAC write index: the next data byte goes to red of this entry.
void write_p3c8(void* d, std::uint16_t, std::uint8_t value) {
    Vga& v = *static_cast<Vga*>(d);
    v.write_index = value;
    v.write_component = 0;
}

void write_p3c7(void* d, std::uint16_t, std::uint8_t value) {
    Vga& v = *static_cast<Vga*>(d);
    v.read_index = value;
    v.read_component = 0;
}

// DAC data: red, green, blue; the entry advances after the third byte.
// The DAC keeps six bits: a byte above 63 shows as its low six bits.
void write_p3c9(void* d, std::uint16_t, std::uint8_t value) {
    Vga& v = *static_cast<Vga*>(d);
    v.dac[v.write_index * 3 + v.write_component] = value & 0x3F;
    if (++v.write_component == 3) {
        v.write_component = 0;
        ++v.write_index;
    }
}

std::uint8_t read_p3c9(void* d, std::uint16_t) {
    Vga& v = *static_cast<Vga*>(d);
    std::uint8_t value = v.dac[v.read_index * 3 + v.read_component];
    if (++v.read_component == 3) {
        v.read_component = 0;
        ++v.read_index;
    }
    return value;
}

// Input status 1. A reader polling for a retrace that is still far off
// sleeps here until shortly before it: the demo then does not spin a core,
// and what it reads is still the status of the moment it reads. Only a
// reader that already saw no retrace last time is polling for one; the
// first read after a retrace is someone waiting for its end, and gets the
// answer at once (a sleep that overshot into the next retrace would keep
// that reader waiting a frame, or many).
std::uint8_t read_p3da(void* d, std::uint16_t) {
    Vga& v = *static_cast<Vga*>(d);
    const Clock& c = clock();
    std::int64_t t = c.now();
    if (c.mode() != TimeMode::live) {
        // Machine time that only the machine moves: a read that finds the
        // time where the last one left it, and the bit the same, is a poll
        // for the next edge of the retrace. The reader waits in the
        // machine for that edge, and is answered there.
        const std::int64_t previous = v.last_status_read;
        std::uint8_t status = v.input_status(t);
        if (t == previous && (status & 0x08) == (v.last_status & 0x08)) {
            const std::uint64_t begun = retraces_begun(t);
            const std::int64_t edge = (status & 0x08) ? retrace_time(begun - 1) + (kRetraceEndNs - kRetraceBeginNs)
                                                      : retrace_time(begun);
            {
                MainFlowWait wait;
                c.sleep_until(edge);
            }
            status = v.input_status(c.now());
        }
        v.last_status = status;
        return status;
    }
    const bool polling = !(v.last_status & 0x08);
    std::uint8_t status = v.input_status(t);
    if (!(status & 0x08) && polling) {
        std::int64_t next = retrace_time(retraces_begun(t));
        if (next - t > 400000) {
            MainFlowWait wait;
            c.sleep_until(next - 200000);
            t = c.now();
            status = v.input_status(t);
        }
    }
    v.last_status = status;
    return status;
}

}  // namespace

void Vga::load_default_palette() { default_palette(dac); }

void Vga::set_mode(std::uint8_t mode_number) {
    bool clear = !(mode_number & 0x80);
    mode_number &= 0x7F;
    std::uint8_t* mem = memory();
    if (mode_number == 0x13) {
        if (clear) std::memset(mem + kGraphicsMemory, 0, 0x10000);
    } else {
        mode_number = 0x03;
        if (clear)
            for (int i = 0; i < 80 * 25; ++i) {
                mem[kTextMemory + 2 * i] = ' ';
                mem[kTextMemory + 2 * i + 1] = 0x07;
            }
    }
    load_default_palette();
    write_index = read_index = write_component = read_component = 0;
    mode.store(mode_number);
}

void Vga::reset() {
    mode = 0x03;
    load_default_palette();
    write_index = read_index = write_component = read_component = 0;
    last_status_read = -1;
    last_status = 0;
    set_event_handler(kRetraceEvent, &Vga::retrace);
    post_event(kRetraceEvent, retrace_time(0));
}

void Vga::attach() {
    register_port(0x3C7, this, nullptr, write_p3c7);
    register_port(0x3C8, this, nullptr, write_p3c8);
    register_port(0x3C9, this, read_p3c9, write_p3c9);
    register_port(0x3DA, this, read_p3da, nullptr);
}

}  // namespace machine
