#include "tools/data/song/instruments.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "tools/data/song/synth.h"

namespace brimvale::song::instruments {

using namespace synth;

namespace {

constexpr double kRate = kRenderRate;

std::size_t frames_for(double seconds) { return static_cast<std::size_t>(truncate(seconds * kRate)); }

// Gentle saturation that stays odd and smooth: x (27 + x^2) / (27 + 9 x^2).
double soft_clip(double x) {
    if (x > 3.0) return 1.0;
    if (x < -3.0) return -1.0;
    return x * (27.0 + x * x) / (27.0 + 9.0 * x * x);
}

// Scales the signal to a peak of drive and rounds it off: a fuller sound
// for the same peak, so a sustained part holds its own in the mix.
void saturate(std::vector<double>& s, double drive) {
    double largest = 0.0;
    for (double v : s) largest = v > largest ? v : (-v > largest ? -v : largest);
    if (largest == 0.0) return;
    for (double& v : s) v = soft_clip(drive * v / largest);
}

// Rise, fall to a level, hold there while the key is down, then release.
// The segment into the sustain point is flat and two flat points follow it,
// so the release starts from the sustain level whichever way a player
// steps past the sustain point on key-off.
VolumeEnvelope sustained(int attack, int decay, int level, int release) {
    VolumeEnvelope e;
    e.enabled = true;
    std::uint16_t t = 0;
    e.points.push_back({0, 0});
    t = static_cast<std::uint16_t>(attack);
    e.points.push_back({t, 64});
    if (decay > 0) {
        t = static_cast<std::uint16_t>(t + decay);
        e.points.push_back({t, static_cast<std::uint16_t>(level)});
    } else {
        level = 64;
    }
    const std::uint16_t v = static_cast<std::uint16_t>(level);
    e.sustain_point = static_cast<int>(e.points.size());
    e.points.push_back({static_cast<std::uint16_t>(t + 1), v});
    e.points.push_back({static_cast<std::uint16_t>(t + 2), v});
    e.points.push_back({static_cast<std::uint16_t>(t + 3), v});
    e.points.push_back({static_cast<std::uint16_t>(t + 3 + release), 0});
    return e;
}

Instrument make(const char* name, std::vector<std::int16_t> frames, bool sixteen_bit, int base_note) {
    Instrument ins;
    ins.name = name;
    ins.sample.name = name;
    ins.sample.sixteen_bit = sixteen_bit;
    ins.sample.frames = std::move(frames);
    ins.sample.relative_note = static_cast<std::int8_t>(relative_note_for(base_note));
    return ins;
}

void set_loop(Instrument& ins, std::uint32_t start, std::uint32_t length) {
    ins.sample.loop = Loop::forward;
    ins.sample.loop_start = start;
    ins.sample.loop_length = length;
}

// Whole cycles per loop nearest to the note's frequency.
int cycles_per_loop(double hz, double loop_frames) {
    return static_cast<int>(round_half_away(hz * loop_frames / kRate));
}

// Adds a band-limited sawtooth-like voice to a loop of 65536 / step frames,
// reading the exact sine table: partial h has h * cycles whole cycles per
// loop. brightness sets how fast the partials fall; the partials sway
// slowly with whole cycles per loop too.
void add_voice(std::vector<double>& out, std::size_t loop_frames, int cycles, double gain, double brightness,
               double odd_boost, double top_fraction, Noise& noise, double sway) {
    const std::vector<double>& table = sine_table_65536();
    const std::uint64_t step = 65536 / loop_frames;
    for (int h = 1;; ++h) {
        const double fraction = static_cast<double>(h) * cycles / static_cast<double>(loop_frames);
        if (fraction > top_fraction) break;
        double a = gain / h;
        const double r = h / brightness;
        a /= 1.0 + r * r;
        if (h % 2 == 1) a *= odd_boost;
        const std::uint64_t phase = noise.next_u32() & 0xFFFF;
        const std::uint64_t sway_phase = noise.next_u32() & 0xFFFF;
        const std::uint64_t sway_speed = 1 + (static_cast<std::uint64_t>(h) % 3);
        const std::uint64_t rate = static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(cycles) * step;
        for (std::size_t n = 0; n < loop_frames; ++n) {
            const double s = table[(rate * n + phase) & 0xFFFF];
            const double m = 1.0 + sway * table[(sway_speed * n * step + sway_phase) & 0xFFFF];
            out[n] += a * m * s;
        }
    }
}

// Sharpest of a set of high-passed partials: the metal of cymbals.
double metal(double t, const double* hz, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += sine_turns(hz[i] * t) > 0.0 ? 1.0 : -1.0;
    return sum / count;
}

}  // namespace

namespace {

// A kick: a sine whose pitch falls onto a floor in two steps (a slow drop
// and a fast snap), a decaying body and a burst of noise for the click.
struct KickShape {
    double seconds, floor_hz, drop_hz, drop_time, snap_hz, snap_time, body_time, click_time, click_gain, drive;
};

Instrument kick_drum(const char* name, std::uint32_t seed, const KickShape& k) {
    std::vector<double> s(frames_for(k.seconds));
    Noise noise(seed);
    double phase = 0.0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        const double hz =
            k.floor_hz + k.drop_hz * exponential(-t / k.drop_time) + k.snap_hz * exponential(-t / k.snap_time);
        phase += hz / kRate;
        const double body = sine_turns(phase) * exponential(-t / k.body_time);
        const double click = noise.next() * exponential(-t / k.click_time) * k.click_gain;
        const double fade = n + 200 > s.size() ? (s.size() - n) / 200.0 : 1.0;
        s[n] = soft_clip(k.drive * body + click) * fade;
    }
    return make(name, to_pcm16(s, 0.98), true, 49);
}

}  // namespace

Instrument kick() { return kick_drum("kick", 11, {0.5, 47.0, 115.0, 0.032, 500.0, 0.004, 0.28, 0.0025, 0.35, 1.6}); }

// A tuned drum: a sine that falls a fifth onto its pitch (C-3 at the base
// note), with a little stick noise; fills play it at several notes.
Instrument tom() {
    constexpr int base = 37;  // C-3
    std::vector<double> s(frames_for(0.5));
    Noise noise(139);
    const double hz = note_hz(base);
    double phase = 0.0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        phase += hz * (1.0 + 0.5 * exponential(-t / 0.03)) / kRate;
        const double body = sine_turns(phase) * exponential(-t / 0.16);
        const double stick = noise.next() * exponential(-t / 0.004) * 0.3;
        const double fade = n + 200 > s.size() ? (s.size() - n) / 200.0 : 1.0;
        s[n] = soft_clip(1.4 * body + stick) * fade;
    }
    return make("tom", to_pcm16(s, 0.95), true, base);
}

Instrument snare() {
    std::vector<double> s(frames_for(0.36));
    Noise noise(23);
    // The rattle is noise round 2-4 kHz, rounded off above about 5 kHz:
    // the mixer's images of anything brighter would hiss at the top.
    StateVariableFilter band(0.15, 0.8);
    OnePole dull(0.22);
    double p1 = 0.0, p2 = 0.0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        p1 += (180.0 + 40.0 * exponential(-t / 0.01)) / kRate;
        p2 += 331.0 / kRate;
        const double tone =
            0.8 * sine_turns(p1) * exponential(-t / 0.055) + 0.35 * sine_turns(p2) * exponential(-t / 0.03);
        band.run(noise.next());
        const double rattle = dull.run(0.8 * band.high() + 0.6 * band.band()) * 1.3 * exponential(-t / 0.11);
        const double fade = n + 150 > s.size() ? (s.size() - n) / 150.0 : 1.0;
        s[n] = soft_clip(1.3 * (tone + rattle)) * fade;
    }
    return make("snare", to_pcm16(s, 0.97), true, 49);
}

namespace {

std::vector<double> hat(double seconds, double decay, std::uint32_t seed) {
    static const double partials[6] = {409.6, 608.8, 739.2, 1045.4, 1080.0, 1600.0};
    std::vector<double> s(frames_for(seconds));
    Noise noise(seed);
    double previous = 0.0, previous2 = 0.0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        const double raw = 0.6 * noise.next() + 0.5 * metal(t, partials, 6);
        // Differences of the noise keep its sizzle and drop its rumble.
        const double high = 0.8 * (raw - previous) + 0.2 * (raw - 2.0 * previous + previous2);
        previous2 = previous;
        previous = raw;
        const double attack = n < 40 ? n / 40.0 : 1.0;
        s[n] = high * exponential(-t / decay) * attack;
    }
    return s;
}

}  // namespace

// The hats sit under the band: their metal is all above 8 kHz, where the
// ear hears a little as much.
Instrument closed_hat() { return make("closed hat", to_pcm8(hat(0.15, 0.03, 37), 0.65), false, 49); }

Instrument open_hat() { return make("open hat", to_pcm8(hat(0.6, 0.22, 41), 0.65), false, 49); }

Instrument crash() {
    static const double partials[6] = {317.0, 449.5, 563.1, 811.3, 977.9, 1303.7};
    std::vector<double> s(frames_for(2.0));
    Noise noise(53);
    StateVariableFilter shape(0.16, 0.7);
    double previous = 0.0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        const double raw = noise.next() + 0.45 * metal(t, partials, 6);
        const double high = raw - previous;
        previous = raw;
        shape.run(high);
        // Mostly the filtered wash: the raw sizzle above it comes out of
        // the 8-bit mix as hash.
        const double body = shape.low() + 0.25 * high;
        const double envelope = 0.55 * exponential(-t / 0.7) + 0.45 * exponential(-t / 0.12);
        const double attack = n < 60 ? n / 60.0 : 1.0;
        const double fade = n + 2000 > s.size() ? (s.size() - n) / 2000.0 : 1.0;
        s[n] = body * envelope * attack * fade;
    }
    return make("crash", to_pcm16(s, 0.95), true, 49);
}

// A ride: the crash's square-wave metal a fifth or so higher, with a
// ping on the stroke and a wash that rings about half a second; struck on
// every beat or eighth it draws a steady band high in the spectrum where
// hats draw dots.
Instrument ride() {
    static const double partials[6] = {478.3, 677.9, 851.2, 1219.6, 1467.4, 1958.1};
    std::vector<double> s(frames_for(1.2));
    Noise noise(163);
    StateVariableFilter shape(0.22, 0.6);
    double previous = 0.0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        const double ring = metal(t, partials, 6);
        const double raw = 0.5 * noise.next() + 0.6 * ring;
        const double high = raw - previous;
        previous = raw;
        shape.run(high);
        const double ping = 0.5 * ring * exponential(-t / 0.03);
        const double body = shape.band() + 0.15 * high;
        const double envelope = 0.7 * exponential(-t / 0.45) + 0.3 * exponential(-t / 0.05);
        const double attack = n < 30 ? n / 30.0 : 1.0;
        const double fade = n + 2000 > s.size() ? (s.size() - n) / 2000.0 : 1.0;
        s[n] = (body * envelope + ping) * attack * fade;
    }
    return make("ride", to_pcm16(s, 0.9), true, 49);
}

namespace {

// One voice of a bass loop: its octave (the sub octave or the note's),
// cycles more per loop to detune it, its gain and how bright it is.
struct BassVoice {
    bool sub_octave;
    int detune;
    double gain, brightness, top_fraction;
};

// A looped bass at C-2 from its voices, driven round (normalised first
// when asked), with its envelope and fade-out.
Instrument looped_bass(const char* name, std::uint32_t seed, std::initializer_list<BassVoice> voices, double drive,
                       bool normalise, VolumeEnvelope envelope, int fadeout, double odd_boost = 1.0) {
    constexpr std::size_t loop = 16384;
    constexpr int base = 25;  // C-2
    std::vector<double> s(loop, 0.0);
    Noise noise(seed);
    const int k = cycles_per_loop(note_hz(base), loop);
    bool first = true;
    for (const BassVoice& v : voices) {
        add_voice(s, loop, (v.sub_octave ? k / 2 : k) + v.detune, v.gain, v.brightness, first ? odd_boost : 1.0,
                  v.top_fraction, noise, 0.0);
        first = false;
    }
    if (normalise) saturate(s, drive);
    else
        for (double& v : s) v = soft_clip(drive * v);
    Instrument ins = make(name, to_pcm16(s, 0.95), true, base);
    set_loop(ins, 0, loop);
    ins.envelope = std::move(envelope);
    ins.fadeout = static_cast<std::uint16_t>(fadeout);
    return ins;
}

}  // namespace

// The sub octave under it is nearly a sine.
Instrument bass() {
    return looped_bass("bass", 67, {{false, 0, 1.0, 7.0, 0.2}, {true, 0, 0.9, 0.6, 0.2}}, 1.5, false,
                       sustained(1, 14, 44, 6), 1500, 1.6);
}

Instrument chord_pad(bool minor) {
    constexpr std::size_t loop = 65536;
    std::vector<double> s(loop, 0.0);
    Noise noise(minor ? 79 : 83);
    const int intervals[5] = {-12, 0, minor ? 3 : 4, 7, 12};
    const double gains[5] = {0.7, 1.0, 0.85, 0.85, 0.5};
    for (int i = 0; i < 5; ++i) {
        const int k = cycles_per_loop(note_hz(49 + intervals[i]), loop);
        // Three voices a few cents apart beat slowly against each other.
        for (int d = -1; d <= 1; ++d)
            add_voice(s, loop, k + d * (k / 200 + 1), gains[i] / 3.0, 5.0, 1.0, 0.22, noise, 0.35);
    }
    saturate(s, 1.8);
    Instrument ins = make(minor ? "pad minor" : "pad major", to_pcm16(s, 0.95), true, 49);
    set_loop(ins, 0, loop);
    ins.envelope = sustained(22, 0, 64, 40);
    ins.fadeout = 500;
    return ins;
}

Instrument pluck() {
    constexpr int base = 61;  // C-5
    std::vector<double> s(frames_for(0.8), 0.0);
    const double hz = note_hz(base);
    Noise noise(97);
    for (int h = 1; h * hz < 0.3 * kRate; ++h) {
        const double phase = (noise.next_u32() & 0xFFFF) / 65536.0;
        const double a = 1.0 / h;
        const double decay = 1.0 / (2.5 + 3.5 * h);
        const double step = h * hz / kRate;
        double env = 1.0;
        const double fall = exponential(-1.0 / (decay * kRate));
        for (std::size_t n = 0; n < s.size(); ++n) {
            s[n] += a * env * sine_turns(phase + step * n);
            env *= fall;
        }
    }
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double attack = n < 24 ? n / 24.0 : 1.0;
        const double fade = n + 800 > s.size() ? (s.size() - n) / 800.0 : 1.0;
        s[n] *= attack * fade;
    }
    return make("pluck", to_pcm16(s, 0.95), true, base);
}

Instrument lead() {
    constexpr std::size_t loop = 65536, onset = 8192;
    constexpr int base = 61;  // C-5
    std::vector<double> s(onset + loop, 0.0);
    const double loop_d = static_cast<double>(loop);
    const int k = cycles_per_loop(note_hz(base), loop_d);
    constexpr int vibrato_cycles = 20;  // about 5.1 Hz
    const double depth = 0.0045;        // relative frequency swing, about 8 cents
    Noise noise(101);
    const int voices[2] = {k - 3, k + 3};
    for (int v = 0; v < 2; ++v) {
        const double cycles = voices[v];
        // Phase swing in turns of a frequency swing of depth.
        const double swing = depth * cycles / (2.0 * kPi * vibrato_cycles);
        double harmonic_phase[16];
        for (double& p : harmonic_phase) p = (noise.next_u32() & 0xFFFF) / 65536.0;
        for (int h = 1; h < 16 && h * cycles / loop_d < 0.3; ++h) {
            double a = (h % 2 == 1 ? 1.0 : 0.55) / h;
            const double r = h / 6.0;
            a /= 1.0 + r * r;
            for (std::size_t n = 0; n < s.size(); ++n) {
                // Vibrato fades in over the onset; past it the phase
                // repeats exactly every loop.
                const double amount = n < onset ? static_cast<double>(n) / onset : 1.0;
                const double vib =
                    -amount * swing * sine_turns(vibrato_cycles * static_cast<double>(n) / loop_d + 0.25);
                const double phase = cycles * static_cast<double>(n) / loop_d + vib;
                s[n] += a * sine_turns(h * phase + harmonic_phase[h]);
            }
        }
    }
    for (double& v : s) v = soft_clip(1.2 * v);
    Instrument ins = make("lead", to_pcm16(s, 0.95), true, base);
    set_loop(ins, onset, loop);
    ins.envelope = sustained(2, 8, 50, 16);
    ins.fadeout = 900;
    return ins;
}

// The lead driven harder and held at full level: the same tune with more
// body at the same peak, so that it stays on top of the band.
Instrument full_lead() {
    Instrument ins = lead();
    std::vector<double> s(ins.sample.frames.begin(), ins.sample.frames.end());
    saturate(s, 2.2);
    ins.sample.frames = to_pcm16(s, 0.95);
    ins.name = "full lead";
    ins.envelope = sustained(2, 8, 64, 16);
    return ins;
}

Instrument choir() {
    constexpr std::size_t loop = 65536;
    std::vector<double> s(loop, 0.0);
    const double loop_d = static_cast<double>(loop);
    const std::vector<double>& table = sine_table_65536();
    Noise noise(113);
    const int k = cycles_per_loop(note_hz(49), loop_d);
    // "Aah": partials weighted by three formant peaks.
    const double formant_hz[3] = {730.0, 1090.0, 2440.0};
    const double formant_width[3] = {110.0, 140.0, 200.0};
    const double formant_gain[3] = {1.0, 0.55, 0.25};
    for (int d = -2; d <= 2; ++d) {
        const int cycles = k + 3 * d;
        for (int h = 1; h * cycles / loop_d < 0.3; ++h) {
            const double hz = h * cycles * kRate / loop_d;
            double a = 0.25 / h;
            for (int f = 0; f < 3; ++f) {
                const double x = (hz - formant_hz[f]) / formant_width[f];
                a += formant_gain[f] / (1.0 + x * x);
            }
            a /= 5.0;
            const std::uint64_t phase = noise.next_u32() & 0xFFFF;
            const std::uint64_t rate = static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(cycles);
            const std::uint64_t sway_phase = noise.next_u32() & 0xFFFF;
            for (std::size_t n = 0; n < loop; ++n) {
                const double m = 1.0 + 0.3 * table[(2 * n + sway_phase) & 0xFFFF];
                s[n] += a * m * table[(rate * n + phase) & 0xFFFF];
            }
        }
    }
    saturate(s, 1.6);
    Instrument ins = make("choir", to_pcm16(s, 0.95), true, 49);
    set_loop(ins, 0, loop);
    ins.envelope = sustained(16, 0, 64, 30);
    ins.fadeout = 600;
    return ins;
}

Instrument riser() {
    std::vector<double> band(frames_for(3.84)), saw(band.size());
    Noise noise(127);
    StateVariableFilter sweep(0.01, 0.25);
    double phase = 0.0, power = 0.0;
    for (std::size_t n = 0; n < band.size(); ++n) {
        const double x = static_cast<double>(n) / band.size();  // 0..1 across the rise
        const double cutoff = 0.008 * exponential(x * 2.9);     // up to about 0.145
        sweep.set(cutoff, 0.25);
        sweep.run(noise.next());
        phase += (110.0 * exponential(x * 2.3)) / kRate;
        saw[n] = 2.0 * (phase - static_cast<double>(truncate(phase))) - 1.0;
        // The narrow low band passes little of the noise: lifted by the
        // square root of the band's share, the sweep keeps its strength.
        band[n] = sweep.band() * std::sqrt(0.145 / cutoff);
        power += band[n] * band[n];
    }
    // Noise peaks far above its average: a soft limit driven by its RMS
    // lets the riser sit close to the band round it.
    const double rms = std::sqrt(power / static_cast<double>(band.size()));
    std::vector<double> s(band.size());
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double x = static_cast<double>(n) / s.size();
        const double level = 0.55 + 0.45 * x;  // heard from its start, loudest at the top
        const double fade = n + 300 > s.size() ? (s.size() - n) / 300.0 : 1.0;
        const double v = band[n] / (0.7 * rms);
        s[n] = (0.8 * v / (1.0 + (v < 0 ? -v : v)) + 0.12 * saw[n] * x) * level * fade;
    }
    return make("riser", to_pcm16(s, 0.9), true, 49);
}

Instrument impact() {
    static const double partials[6] = {283.0, 421.7, 597.2, 788.1, 1011.4, 1388.9};
    std::vector<double> s(frames_for(2.5));
    Noise noise(131), wash_noise(137);
    OnePole rumble(0.02);
    double phase = 0.0, previous = 0.0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        phase += (34.0 + 40.0 * exponential(-t / 0.15)) / kRate;
        const double boom = sine_turns(phase) * exponential(-t / 0.7);
        const double burst = rumble.run(noise.next()) * 6.0 * exponential(-t / 0.35);
        const double raw = wash_noise.next() + 0.45 * metal(t, partials, 6);
        const double wash = (raw - previous) * (0.5 * exponential(-t / 0.8) + 0.3 * exponential(-t / 0.1));
        previous = raw;
        const double attack = n < 30 ? n / 30.0 : 1.0;
        const double fade = n + 3000 > s.size() ? (s.size() - n) / 3000.0 : 1.0;
        s[n] = (soft_clip(1.4 * (boom + burst)) + 0.35 * wash) * attack * fade;
    }
    return make("impact", to_pcm16(s, 0.97), true, 49);
}

Instrument bell() {
    constexpr int base = 61;  // C-5
    std::vector<double> s(frames_for(2.2));
    const double hz = note_hz(base);
    double carrier = 0.0, modulator = 0.0, partial = 0.0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        carrier += hz / kRate;
        modulator += 3.5 * hz / kRate;
        partial += 2.76 * hz / kRate;
        const double index = 0.35 + 1.6 * exponential(-t / 0.25);
        const double tone = sine_turns(carrier + index * sine_turns(modulator) / (2.0 * kPi));
        const double overtone = 0.3 * sine_turns(partial) * exponential(-t / 0.4);
        const double attack = n < 30 ? n / 30.0 : 1.0;
        const double fade = n + 1500 > s.size() ? (s.size() - n) / 1500.0 : 1.0;
        s[n] = (tone * exponential(-t / 0.9) + overtone) * attack * fade;
    }
    return make("bell", to_pcm16(s, 0.95), true, base);
}

// A hat for the second half: noise high-passed at about 2 kHz and rounded
// off above about 6 kHz, short, so it ticks under the band instead of
// hissing over it.
Instrument soft_hat() {
    std::vector<double> s(frames_for(0.09));
    Noise noise(149);
    StateVariableFilter split(0.12, 0.8);
    OnePole dull(0.3);
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        split.run(noise.next());
        const double attack = n < 50 ? n / 50.0 : 1.0;
        const double fade = n + 100 > s.size() ? (s.size() - n) / 100.0 : 1.0;
        s[n] = dull.run(split.high()) * exponential(-t / 0.022) * attack * fade;
    }
    return make("soft hat", to_pcm16(s, 0.6), true, 49);
}

// Three quick bursts of band-passed noise and a short room tail.
Instrument clap() {
    std::vector<double> s(frames_for(0.32));
    Noise noise(157);
    StateVariableFilter band(0.085, 0.45);
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        band.run(noise.next());
        double envelope = 0.0;
        for (int b = 0; b < 3; ++b) {
            const double since = t - 0.0095 * b;
            if (since >= 0.0) envelope += exponential(-since / 0.0035) * (b == 2 ? 1.0 : 0.7);
        }
        if (t > 0.019) envelope += 0.5 * exponential(-(t - 0.019) / 0.075);
        const double fade = n + 200 > s.size() ? (s.size() - n) / 200.0 : 1.0;
        s[n] = soft_clip(1.5 * band.band() * envelope) * fade;
    }
    return make("clap", to_pcm16(s, 0.95), true, 49);
}

// Three saws a few cents apart with a quick swell: a bold lead that
// stands apart from the first half's softer one.
Instrument brass() {
    constexpr std::size_t loop = 65536;
    constexpr int base = 61;  // C-5
    std::vector<double> s(loop, 0.0);
    Noise noise(163);
    const int k = cycles_per_loop(note_hz(base), loop);
    for (int d = -1; d <= 1; ++d) add_voice(s, loop, k + d * 4, 0.45, 7.0, 1.0, 0.25, noise, 0.15);
    saturate(s, 2.4);
    Instrument ins = make("brass", to_pcm16(s, 0.95), true, base);
    set_loop(ins, 0, loop);
    ins.envelope = sustained(3, 12, 64, 12);
    ins.fadeout = 800;
    return ins;
}

Instrument sweep() {
    std::vector<double> s(frames_for(5.76));
    StateVariableFilter tone(0.02, 0.6);
    double saw_a = 0.0, saw_b = 0.0, sub = 0.0, tremolo = 0.0;
    auto saw = [](double phase) { return 2.0 * (phase - static_cast<double>(truncate(phase))) - 1.0; };
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double x = static_cast<double>(n) / s.size();  // 0..1 across the rise
        const double hz = 82.41 * exponential(x * 2.0794);    // E-2 up three octaves
        saw_a += hz / kRate;
        saw_b += hz * 1.0072 / kRate;
        sub += hz * 0.5 / kRate;
        tremolo += (2.0 + 14.0 * x * x) / kRate;  // from two beats a second to sixteen
        tone.set(0.035 + 0.11 * x * x, 0.5);
        tone.run(saw(saw_a) + saw(saw_b) + 0.9 * saw(sub));
        const double pulse = 0.6 + 0.4 * sine_turns(tremolo);
        const double level = 0.5 + 0.5 * x;
        const double fade = n + 300 > s.size() ? (s.size() - n) / 300.0 : 1.0;
        s[n] = tone.low() * pulse * level * fade;
    }
    saturate(s, 1.4);
    return make("sweep", to_pcm16(s, 0.9), true, 49);
}

// Short and tuned high, its pitch falling fast behind a hard click: it
// punches without filling the bottom that the bass takes.
Instrument electro_kick() {
    return kick_drum("electro kick", 167, {0.24, 58.0, 260.0, 0.018, 900.0, 0.002, 0.09, 0.0015, 0.5, 2.2});
}

// A deep body, the rattle of the snare and a long, dark room tail.
Instrument big_snare() {
    std::vector<double> s(frames_for(0.75));
    Noise noise(173), room_noise(179);
    StateVariableFilter band(0.09, 0.6);
    OnePole dull(0.15), room(0.06);
    double phase = 0.0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double t = n / kRate;
        phase += (150.0 + 60.0 * exponential(-t / 0.012)) / kRate;
        const double tone = 0.9 * sine_turns(phase) * exponential(-t / 0.08);
        band.run(noise.next());
        const double rattle = dull.run(0.7 * band.high() + 0.7 * band.band()) * 1.4 * exponential(-t / 0.09);
        const double tail = room.run(room_noise.next()) * 2.5 * exponential(-t / 0.28);
        const double attack = n < 20 ? n / 20.0 : 1.0;
        const double fade = n + 600 > s.size() ? (s.size() - n) / 600.0 : 1.0;
        s[n] = soft_clip(1.4 * (tone + rattle + tail)) * attack * fade;
    }
    return make("big snare", to_pcm16(s, 0.97), true, 49);
}

// The bass with fewer overtones and a lighter sub octave: its root carries
// and nothing of it reaches up into the lead's register.
Instrument round_bass() {
    return looped_bass("round bass", 67, {{false, 0, 1.0, 2.5, 0.2}, {true, 0, 0.5, 0.6, 0.2}}, 1.3, false,
                       sustained(1, 14, 44, 6), 1500, 1.3);
}

// A little drive gives the sub bass overtones that small speakers can play.
Instrument sub_bass() {
    return looped_bass("sub bass", 181, {{false, 0, 1.0, 0.8, 0.2}}, 1.8, false, sustained(1, 24, 52, 8), 1200);
}

// Plucked: it falls fast to a low hold, its second voice beating slowly
// against the first.
Instrument saw_bass() {
    return looped_bass("saw bass", 191,
                       {{false, 0, 0.8, 16.0, 0.22}, {false, 1, 0.6, 12.0, 0.22}, {true, 0, 0.5, 0.6, 0.2}}, 1.6, true,
                       sustained(1, 9, 26, 5), 1800);
}

}  // namespace brimvale::song::instruments
