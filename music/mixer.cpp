#include "music/mixer.h"

#include <array>
#include <cstring>
#include <utility>

#include "music/xm.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRIMVALE_HAVE_AVX2_KERNEL 1
#endif

namespace brimvale {

ChannelState channels[32];
MixTables mix_tables;
std::int16_t* mix_buffer = nullptr;
std::uint32_t mixing_rate = 21000;
std::uint32_t block_length = 420;

std::uint32_t compute_block_length(std::uint32_t rate, std::uint32_t bpm) {
    if (bpm == 0) bpm = 1;
    const std::uint64_t length = (std::uint64_t(rate) * 10 / bpm) / 4;
    if (length < 1) return 1;
    if (length > kMixBufferSamples - 1) return kMixBufferSamples - 1;
    return std::uint32_t(length);
}

void build_mix_tables() {
    const int count = xm_module.channel_count;
    // Safe form: a module without channels builds the one-channel table.
    const int k = 256 / (count > 0 ? count : 1);
    for (int v = 0; v < 256; ++v) {
        for (int b = 0; b < 256; ++b) {
            const int s = std::int8_t(std::uint8_t(b));
            mix_tables.volume[v][b] = std::int16_t((s * v * k) >> 8);  // floor
        }
    }
    for (int t = 0; t < 65536; ++t) {
        int doubled = 2 * std::int16_t(std::uint16_t(t));
        if (doubled > 32767) doubled = 32767;
        if (doubled < -32767) doubled = -32767;
        mix_tables.clip[t] = std::int16_t(doubled);
    }
    for (ChannelState& c : channels) {
        c = ChannelState{};
        c.fade_volume = 65535;
    }
}

namespace {

enum Loop { kNoLoop, kForward, kPingPong };

MixKernel active_kernel = best_mix_kernel();

inline void accumulate(std::int16_t& accumulator, int value) {
    accumulator = std::int16_t(std::uint16_t(std::uint16_t(accumulator) + std::uint16_t(value)));
}

// The value of one sample, through the channel's row of volume_table.
template <bool Wide>
inline int sample_value(const std::uint8_t* data, std::size_t index, const std::int16_t* row) {
    if constexpr (Wide) {
        return row[data[index + 1]] + (row[data[index]] >> 8);
    } else {
        return row[data[index]];
    }
}

// The channel's fields the sample loop keeps in registers.
struct Voice {
    const std::uint8_t* data;
    std::uint32_t position;
    std::uint32_t fraction;
    std::uint32_t step;  // with the direction bit
    std::uint32_t step_fraction;
    std::uint32_t length;
    std::uint32_t loop_start;
    std::uint32_t loop_end;
    const std::int16_t* row;  // the channel's row of volume_table
    std::uint64_t D;  // the step in 1/65536 values, without the direction bit
    bool wide;
    Loop kind;
    bool playing;
};

// One output sample exactly as the design's loop does it: read, advance,
// apply the loop rule. Returns false when a sample without loop ended.
// Safe forms: the read index is held to the data and its spare bytes, and
// a backward step that would pass the start of the data stops at 0.
template <bool Wide, Loop kind>
inline bool plain_step(Voice& v, std::int16_t& accumulator, const std::int16_t* row) {
    const std::uint32_t index = v.position < v.length ? v.position : v.length;
    accumulate(accumulator, sample_value<Wide>(v.data, index, row));
    v.fraction += v.step_fraction;
    const std::uint32_t carry = v.fraction >> 16;
    v.fraction &= 0xFFFF;
    const std::uint64_t distance = std::uint64_t((v.step & 0x7FFF) + carry) * (Wide ? 2 : 1);
    const bool backward = kind == kPingPong && (v.step & kStepBackward);
    if (backward) {
        v.position = distance > v.position ? 0 : std::uint32_t(v.position - distance);
    } else {
        const std::uint64_t moved = v.position + distance;
        v.position = moved > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(moved);
    }
    if constexpr (kind == kNoLoop) {
        if (v.position >= v.length) return false;
    } else if constexpr (kind == kForward) {
        if (v.position >= v.loop_end) {
            v.position = v.loop_start;
            v.fraction = 0;
        }
    } else {
        if (!backward && v.position > v.loop_end) {
            v.step |= kStepBackward;
            v.fraction = 0;
        } else if (backward && v.position <= v.loop_start) {
            v.step &= ~std::uint32_t(kStepBackward);
            v.fraction = 0;
        }
    }
    return true;
}

// How many read-and-advance steps can run from here before the loop rule
// has anything to do, every read landing inside the data. The position
// after n steps is position +- m * floor((fraction + n * D) / 65536).
template <bool Wide, Loop kind>
inline std::uint64_t free_steps(const Voice& v, std::uint64_t D) {
    constexpr std::uint64_t m = Wide ? 2 : 1;
    std::uint64_t room;  // byte distance the run may cover, exclusive
    if (kind == kPingPong && (v.step & kStepBackward)) {
        if (v.position > v.length || v.position <= v.loop_start) return 0;
        room = v.position - v.loop_start;
    } else {
        const std::uint64_t bound =
            kind == kNoLoop ? v.length : kind == kForward ? v.loop_end : std::uint64_t(v.loop_end) + 1;
        if (v.position >= bound) return 0;
        room = bound - v.position;
    }
    if (D == 0) return ~std::uint64_t(0);
    const std::uint64_t whole = (room - 1) / m;  // whole values the run may move
    return (((whole + 1) << 16) - v.fraction - 1) / D;
}

// The value read f / 65536 values from base, forward or backward.
template <bool Wide, bool Backward>
[[gnu::always_inline]] inline int value_at(const std::uint8_t* base, const std::int16_t* row,
                                           std::uint64_t f) {
    const std::ptrdiff_t offset = std::ptrdiff_t(f >> 16) * (Wide ? 2 : 1);
    return sample_value<Wide>(Backward ? base - offset : base + offset, 0, row);
}

// Moves the voice on by the whole values of f and keeps its fraction.
template <bool Backward>
[[gnu::always_inline]] inline void move_by(Voice& v, std::uint64_t f) {
    const std::uint32_t moved = std::uint32_t(f >> 16) * (v.wide ? 2u : 1u);
    v.position = Backward ? v.position - moved : v.position + moved;
    v.fraction = std::uint32_t(f & 0xFFFF);
}

// A run of n steps without bound checks. Step k of the run reads the
// value (fraction + k * D) >> 16 values from the run's first one, so the
// eight positions of a pass come from the pass's start at once and no step
// waits for the one before it. Inlined into each kernel so that the AVX2
// build of it may use that instruction set.
template <bool Wide, bool Backward>
[[gnu::always_inline]] inline void run_steps(Voice& v, std::int16_t* accumulators, std::uint32_t n) {
    const std::uint8_t* const base = v.data + v.position;
    const std::int16_t* const row = v.row;
    const std::uint64_t D = v.D;
    std::uint64_t f = v.fraction;
    std::int16_t* a = accumulators;
    std::int16_t* const passes_end = a + (n & ~7u);
    for (; a != passes_end; a += 8) {
        const std::uint64_t f1 = f + D, f2 = f + 2 * D, f3 = f1 + 2 * D;
        accumulate(a[0], value_at<Wide, Backward>(base, row, f));
        accumulate(a[1], value_at<Wide, Backward>(base, row, f1));
        accumulate(a[2], value_at<Wide, Backward>(base, row, f2));
        accumulate(a[3], value_at<Wide, Backward>(base, row, f3));
        accumulate(a[4], value_at<Wide, Backward>(base, row, f + 4 * D));
        accumulate(a[5], value_at<Wide, Backward>(base, row, f1 + 4 * D));
        accumulate(a[6], value_at<Wide, Backward>(base, row, f2 + 4 * D));
        accumulate(a[7], value_at<Wide, Backward>(base, row, f3 + 4 * D));
        f += 8 * D;
    }
    for (std::uint32_t left = n & 7u; left != 0; --left) {
        accumulate(*a++, value_at<Wide, Backward>(base, row, f));
        f += D;
    }
    move_by<Backward>(v, f);
}

using Run = void (*)(Voice&, std::int16_t*, std::uint32_t);

// Runs indexed by wide * 2 + backward.
template <int index>
void run_portable(Voice& v, std::int16_t* accumulators, std::uint32_t n) {
    run_steps<bool(index & 2), bool(index & 1)>(v, accumulators, n);
}

#ifdef BRIMVALE_HAVE_AVX2_KERNEL
// The same runs built for AVX2 machines.
template <int index>
__attribute__((target("avx2,bmi,bmi2"))) void run_avx2(Voice& v, std::int16_t* accumulators,
                                                       std::uint32_t n) {
    run_steps<bool(index & 2), bool(index & 1)>(v, accumulators, n);
}
#endif

template <template <int> class Table, std::size_t... i>
constexpr auto make_table(std::index_sequence<i...>) {
    return std::array{Table<int(i)>::value...};
}
template <int i> struct PortableRun { static constexpr Run value = run_portable<i>; };
constexpr auto portable_runs = make_table<PortableRun>(std::make_index_sequence<4>());
#ifdef BRIMVALE_HAVE_AVX2_KERNEL
template <int i> struct Avx2Run { static constexpr Run value = run_avx2<i>; };
constexpr auto avx2_runs = make_table<Avx2Run>(std::make_index_sequence<4>());
#endif

int run_index(const Voice& v) {
    return (v.wide ? 2 : 0) + (v.kind == kPingPong && (v.step & kStepBackward) ? 1 : 0);
}

Run run_for(const Voice& v, MixKernel kernel) {
#ifdef BRIMVALE_HAVE_AVX2_KERNEL
    if (kernel == MixKernel::avx2) return avx2_runs[run_index(v)];
#endif
    (void)kernel;
    return portable_runs[run_index(v)];
}

// The channel's fields as the sample loop uses them, at the start of a
// block.
Voice load_voice(const ChannelState& c) {
    Voice v;
    v.data = c.sample_data;
    v.position = c.position;
    v.fraction = c.position_fraction;
    v.step = c.step;
    v.step_fraction = c.step_fraction;
    v.length = c.sample_length;
    // Safe form: a loop is held within the sample's data.
    v.loop_start = c.loop_start < v.length ? c.loop_start : v.length;
    const std::uint64_t end = std::uint64_t(v.loop_start) + c.loop_length;
    v.loop_end = end < v.length ? std::uint32_t(end) : v.length;
    v.row = mix_tables.volume[c.mix_volume];
    v.D = (std::uint64_t(v.step & 0x7FFF) << 16) | v.step_fraction;
    v.wide = c.sample_type & 0x10;
    v.kind = (c.sample_type & 0x02) ? kPingPong : (c.sample_type & 0x01) ? kForward : kNoLoop;
    v.playing = true;
    // Safe form: a block that starts at or beyond the end of the data (a
    // sample offset past the end) ends a sample without loop and restarts a
    // forward loop; a ping-pong loop reads its spare bytes and turns.
    if (v.kind == kNoLoop && v.position >= v.length) v.playing = false;
    if (v.kind == kForward && v.position >= v.length) {
        v.position = v.loop_start;
        v.fraction = 0;
    }
    return v;
}

void store_voice(ChannelState& c, const Voice& v) {
    if (!v.playing) c.instrument = 0;
    c.position = v.position;
    c.position_fraction = std::uint16_t(v.fraction);
    c.step = std::uint16_t(v.step);
}

// The next `count` output samples of one voice, while it plays.
template <bool Wide, Loop kind>
void mix_range(Voice& v, std::int16_t* accumulators, std::uint32_t count, MixKernel kernel) {
    std::uint32_t i = 0;
    while (v.playing && i < count) {
        if (kernel != MixKernel::plain) {
            const std::uint64_t free = free_steps<Wide, kind>(v, v.D);
            const std::uint32_t run = free < count - i ? std::uint32_t(free) : count - i;
            if (run > 0) {
                run_for(v, kernel)(v, accumulators + i, run);
                i += run;
                if (i == count) break;
            }
        }
        v.playing = plain_step<Wide, kind>(v, accumulators[i], v.row);
        ++i;
    }
}

void mix_range(Voice& v, std::int16_t* accumulators, std::uint32_t count, MixKernel kernel) {
    if (v.wide) {
        if (v.kind == kNoLoop) mix_range<true, kNoLoop>(v, accumulators, count, kernel);
        else if (v.kind == kForward) mix_range<true, kForward>(v, accumulators, count, kernel);
        else mix_range<true, kPingPong>(v, accumulators, count, kernel);
    } else {
        if (v.kind == kNoLoop) mix_range<false, kNoLoop>(v, accumulators, count, kernel);
        else if (v.kind == kForward) mix_range<false, kForward>(v, accumulators, count, kernel);
        else mix_range<false, kPingPong>(v, accumulators, count, kernel);
    }
}

bool cpu_has_avx2() {
#ifdef BRIMVALE_HAVE_AVX2_KERNEL
    // Also asked while static objects are built, before the library's own
    // start-up has looked at the processor.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    }();
    return has;
#else
    return false;
#endif
}

// The AVX2 kernel where the processor has it, else the portable one.
MixKernel usable(MixKernel kernel) {
    return kernel == MixKernel::avx2 && !cpu_has_avx2() ? MixKernel::portable : kernel;
}

}  // namespace

MixKernel best_mix_kernel() { return cpu_has_avx2() ? MixKernel::avx2 : MixKernel::portable; }

void set_mix_kernel(MixKernel kernel) { active_kernel = usable(kernel); }

void mix_channel(ChannelState& c, std::int16_t* accumulators, std::uint32_t count,
                 MixKernel kernel) {
    if (c.instrument == 0) return;
    if (c.sample_data == nullptr) {
        c.instrument = 0;
        return;
    }
    Voice v = load_voice(c);
    mix_range(v, accumulators, count, usable(kernel));
    store_voice(c, v);
}

void mix_block(std::uint8_t* destination) {
    std::int16_t* const accumulators = mix_buffer;
    if (accumulators == nullptr) return;
    std::uint32_t count = block_length + 1;
    if (count > kMixBufferSamples) count = kMixBufferSamples;
    const MixKernel kernel = active_kernel;
    const int channel_count = xm_module.channel_count < 32 ? xm_module.channel_count : 32;
    for (int c = 0; c < channel_count; ++c) mix_channel(channels[c], accumulators, count, kernel);
    const std::int16_t* const clip = mix_tables.clip;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t clipped = std::uint16_t(clip[std::uint16_t(accumulators[i])]);
        destination[i] = std::uint8_t((clipped >> 8) + 128);
    }
    std::memset(accumulators, 0, count * sizeof accumulators[0]);
}

}  // namespace brimvale
