#include "machine/cpu_model.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace machine {

namespace {

// Share of plasma pixels above 2, which draw a pseudo-random number: about
// 0.5 to 0.65 over the phases part one goes through.
constexpr double kRandomShare = 0.6;

// Clocks from the processors' own manuals, for the instructions a 32-bit
// compiler of the time makes of the loops one reference unit stands for.
//
// 386DX at 40 MHz (Intel 80386 Programmer's Reference Manual, 1986, ch. 17):
// MOV r,r 2; MOV r,m 4; MOV m,r 2; MOVSX r32,m16 6; SAR r,imm 3; ALU r,r 2;
// Jcc 7+m taken, 3 not; CALL 7+m; RET 10+m; IMUL r32,r/m32 9-38 by the
// early-out rule max(ceil(log2 m), 3) + 6: 13 for a factor below 128, 37
// for the 31-bit constant. Display memory on a 16-bit ISA VGA at 8 MHz: a
// memory cycle of 3 bus clocks plus the card's wait states, about 0.6 us a
// byte, and two such cycles per REP MOVSD dword (0.3 us a byte, 3.3 MB/s;
// ISA cards of the time measured 1-4 MB/s).
constexpr CpuFigures k386dx40{40, 11, 13, 37, 2, 9, 4, 2, 30, 600, 300};
// 486DX2 at 66 MHz (i486 Microprocessor Programmer's Reference Manual,
// 1990): MOV 1; MOVSX 3; SAR r,imm 2; ALU 1; Jcc 3 taken, 1 not; CALL 3;
// RET 5; IMUL r32,r/m32 13-42, early-out: 17 for a factor below 128, 41
// for the 31-bit constant; loads and stores 1 from the 8 KB cache and the
// write buffers. Display memory on a VL-Bus card at 33 MHz: about 3 bus
// clocks a write (100 ns a byte), dwords 30 ns a byte (33 MB/s; VL-Bus
// cards measured 20-40 MB/s).
constexpr CpuFigures k486dx2_66{66.67, 6, 17, 41, 1, 3, 1, 1, 10, 100, 30};
// Pentium at 90 MHz (Pentium Processor Family Developer's Manual, vol. 3,
// 1995): IMUL r32,r/m32 10, not pairable, no early out; MOVSX 3, not
// pairable; simple MOV/ALU/shift 1 and paired in the U and V pipes (0.5 on
// average); Jcc 1 when predicted; CALL 1; RET 2. Display memory on a PCI
// card at 30 MHz: posted writes about 80 ns a byte, 25 ns a copied byte
// (40 MB/s).
constexpr CpuFigures kPentium90{90, 4, 10, 10, 0.5, 1, 0.5, 0.5, 4, 80, 25};

// Units per second from the figures: 182 800 (386DX-40), 535 600
// (486DX2-66), 1 407 000 (Pentium 90). A frame of part one is about a
// frame of reference work on any host, so it runs at about 2.9, 8.4 and
// 22 frames per second.
const std::array<CpuModel, 4> kModels = {{
    {"386dx-40", "386DX at 40 MHz, ISA VGA: part one at about 3 frames a second",
     1e9 / unit_ns(k386dx40)},
    {"486dx2-66", "486DX2 at 66 MHz, VL-Bus VGA: about 8",
     1e9 / unit_ns(k486dx2_66)},
    {"pentium-90", "Pentium at 90 MHz, PCI VGA: about 22",
     1e9 / unit_ns(kPentium90)},
    {"native", "flat out, as fast as this host goes, on a whole core", 0},
}};

// One frame of reference work, shaped like part one's loops so that the
// host's compiler treats both alike.
struct ReferenceFrame {
    std::int16_t sine[181];
    std::uint8_t plasma[kUnitsPerFrame];
    std::uint8_t image[kUnitsPerFrame];
    std::uint8_t original[kUnitsPerFrame];
    std::uint8_t screen[kUnitsPerFrame];
    std::uint32_t random_state = 1;
    volatile std::int32_t phase[4] = {0, 0, 30, 340};
    // Looked up afresh for every row, as the interrupts may change them.
    std::uint8_t* volatile current = image;
    volatile std::int32_t overlay = 0;
    bool ready = false;
};

ReferenceFrame& reference_frame() {
    static ReferenceFrame frame;
    return frame;
}

volatile std::uint8_t reference_sink;

// A call, as the demo's generator is.
[[gnu::noinline]] int reference_random(std::uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return int((state >> 16) & 0x7FFF);
}

}  // namespace

double unit_ns(const CpuFigures& f) {
    const double r = kRandomShare;
    // Per pixel the plasma reads the C and D factors and multiplies them
    // in; the A-B product is made once a column (a 200th of a unit) and
    // left out.
    const double clocks = 2 * f.table_read + 2 * f.multiply_small + r * f.multiply_wide +
                          (21 + 5 * r) * f.alu + 3 * f.branch + (3 + r) * f.load + (2 + r) * f.store +
                          r * f.call;
    return clocks * 1000.0 / f.mhz + f.display_store_ns + f.display_copy_ns;
}

std::span<const CpuModel> cpu_models() { return kModels; }

const CpuModel* find_cpu_model(std::string_view name) {
    for (const CpuModel& m : kModels)
        if (name == m.name) return &m;
    return nullptr;
}

void reference_plasma(const std::int16_t* sine, const volatile std::int32_t* phase, std::uint32_t& random_state,
                      std::uint8_t* out) {
    const std::int16_t* t = sine;
    std::int32_t a = phase[0];
    std::int32_t b = phase[1];
    for (int x = 0; x < 320; ++x) {
        std::int32_t c = phase[2];
        std::int32_t d = phase[3];
        const std::int32_t ab = std::int32_t(t[a >> 3]) * t[b >> 3];
        for (int y = 0; y < 200; ++y) {
            std::int32_t v = (ab * t[c >> 3] * t[d >> 3]) >> 22;
            if (v > 2) v -= reference_random(random_state) >> 14;
            out[y * 320 + x] = std::uint8_t(v);
            if (++c > 1440) c = 1;
            if (++d > 1440) d = 1;
        }
        a += 2;
        b += 2;
        if (a > 1440) a = 1;
        if (b > 1440) b = 1;
    }
}

void run_reference_frame() {
    ReferenceFrame& s = reference_frame();
    if (!s.ready) {
        for (int i = 0; i <= 180; ++i) s.sine[i] = std::int16_t(128.0 * std::sin(i * 3.14159 / 180.0));
        for (int i = 0; i < kUnitsPerFrame; ++i) s.original[i] = std::uint8_t((i * 37) % 191);
        std::memcpy(s.image, s.original, kUnitsPerFrame);
        s.ready = true;
    }
    reference_plasma(s.sine, s.phase, s.random_state, s.plasma);
    for (int row = 0; row < kUnitsPerFrame; row += 320) {
        const std::uint8_t* plasma = s.plasma + row;
        const std::uint8_t* image = s.current + row;
        std::uint8_t* out = s.screen + row;
        if (s.overlay == 0) {
            for (int i = 0; i < 320; ++i) out[i] = std::uint8_t((plasma[i] + image[i]) >> 1);
        } else {
            for (int i = 0; i < 320; ++i) out[i] = image[i] ? image[i] : plasma[i];
        }
    }
    for (int row = 0; row < kUnitsPerFrame; row += 320) {
        std::uint8_t* image = s.current + row;
        for (int i = 0; i < 320; ++i) image[i] = image[i] <= 1 ? 0 : std::uint8_t(image[i] - 2);
    }
    // The frame copy puts the image back, so every frame dissolves alike.
    std::memcpy(s.image, s.original, kUnitsPerFrame);
    for (int k = 0; k < 4; ++k) s.phase[k] = (s.phase[k] + 7 * (k + 1)) % 1440;
    reference_sink = std::uint8_t(s.screen[s.random_state % kUnitsPerFrame] ^ s.plasma[kUnitsPerFrame - 1]);
}

double calibrate_host(const std::function<std::int64_t()>& cpu_now, int runs, std::int64_t rest_ns) {
    // The first frames build the tables; they are not timed.
    for (int i = 0; i < 3; ++i) run_reference_frame();
    std::vector<std::int64_t> times;
    for (int i = 0; i < runs; ++i) {
        // The main flow runs in short slices between holds: it finds its
        // data out of the caches and the core clocked down. Each timed
        // frame comes after such a rest, so that the time per unit is the
        // one the main flow will see.
        if (rest_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(rest_ns));
        const std::int64_t start = cpu_now();
        run_reference_frame();
        const std::int64_t took = cpu_now() - start;
        if (took > 0) times.push_back(took);
    }
    if (times.empty()) return 0;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return double(times[times.size() / 2]) / kUnitsPerFrame;
}

std::int64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Pacer::start(double ratio, std::int64_t now, std::int64_t min_hold) {
    ratio_ = ratio > 0 && std::isfinite(ratio) ? ratio : 0;
    min_hold_ = std::max(min_hold, kMinHoldNs);
    position_ = now;
    carry_ = 0;
}

void Pacer::ran(std::int64_t host_ns) {
    if (!active() || host_ns <= 0) return;
    const double advance = ratio_ * double(host_ns) + carry_;
    const double whole = std::floor(advance);
    carry_ = advance - whole;
    position_ += std::int64_t(whole);
}

std::int64_t Pacer::due(std::int64_t now) {
    if (!active()) return -1;
    if (position_ < now - kCatchUpNs) position_ = now - kCatchUpNs;
    return position_ - now >= min_hold_ ? position_ : -1;
}

void Pacer::waited(std::int64_t now) {
    if (active() && position_ < now) position_ = now;
}

std::int64_t Pacer::slice_host_ns(std::int64_t now) const {
    if (!active()) return kMaxSliceHostNs;
    const std::int64_t room = std::max(now + kSliceNs - position_, min_hold_);
    const double host = double(room) / ratio_;
    if (host >= double(kMaxSliceHostNs)) return kMaxSliceHostNs;
    return std::max(std::int64_t(host), kMinSliceHostNs);
}

}  // namespace machine
