/*
 * Supplies the arithmetic for rendering instruments as sample data. The series functions first
 * reduce their argument to a small range, and the rest builds on them: semitone ratios and the
 * one-pole coefficient use exponential, the sine table and the state-variable cutoff use
 * sine_turns. Noise and the filters carry state from call to call, so the order of calls shapes
 * the output. The integer conversion needs the whole signal at once to find its largest magnitude.
 */
#include "tools/data/song/synth.h"

#include <cmath>

#include "tools/data/sine_series.h"

namespace brimvale::song::synth {

std::int64_t truncate(double x) { return static_cast<std::int64_t>(x); }

std::int64_t round_half_away(double x) { return x >= 0.0 ? truncate(x + 0.5) : -truncate(-x + 0.5); }

double sine_turns(double turns) {
    // Reduce to [-0.5, 0.5) turns, then fold into [-0.25, 0.25].
    double r = turns - static_cast<double>(truncate(turns));
    if (r < 0.0) r += 1.0;
    if (r >= 0.5) r -= 1.0;
    // Both folds leave the sine unchanged: 0.4 turns becomes 0.1, and -0.4 becomes -0.1.
    if (r > 0.25) r = 0.5 - r;
    if (r < -0.25) r = -0.5 - r;
    return data::sine_series(2.0 * kPi * r, 17);
}

double exponential(double x) {
    // e^x overflows a double just above x = 709, so larger arguments give e^700.
    if (x > 700.0) x = 700.0;
    if (x < -700.0) return 0.0;
    // x = k ln2 + r with |r| <= ln2 / 2; e^r by its Taylor series.
    std::int64_t k = round_half_away(x / kLn2);
    double r = x - static_cast<double>(k) * kLn2;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 16; ++n) {
        term = term * r / n;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

double semitone_ratio(double semitones) { return exponential(semitones * kLn2 / 12.0); }

double note_hz(int note) { return 261.6255653005986 * semitone_ratio(note - 49); }

// Base note 49 gives 12, so playing 49 sounds as note 61, which XM plays at 16726 Hz.
int relative_note_for(int base_note) { return 61 - base_note; }

std::uint32_t Noise::next_u32() {
    std::uint32_t x = state_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state_ = x;
    return x;
}

double Noise::next() { return static_cast<double>(next_u32()) / 2147483648.0 - 1.0; }

const std::vector<double>& sine_table_65536() {
    static const std::vector<double> table = [] {
        std::vector<double> t(65536);
        for (int i = 0; i < 65536; ++i) t[i] = sine_turns(i / 65536.0);
        return t;
    }();
    return table;
}

void StateVariableFilter::set(double cutoff, double damping) {
    f_ = 2.0 * sine_turns(cutoff / 2.0);
    q_ = damping;
}

void StateVariableFilter::run(double in) {
    // The order matters: low takes the previous band, high the new low, and band the new high.
    low_ += f_ * band_;
    high_ = in - low_ - q_ * band_;
    band_ += f_ * high_;
}

OnePole::OnePole(double cutoff) {
    // 1 - e^(-2 pi fc): the usual one-pole coefficient.
    a_ = 1.0 - exponential(-2.0 * kPi * cutoff);
}

namespace {

std::vector<std::int16_t> scale(const std::vector<double>& signal, double peak, double full) {
    double largest = 0.0;
    for (double v : signal) {
        double m = v < 0.0 ? -v : v;
        if (m > largest) largest = m;
    }
    // A silent signal gets gain 0 instead of a division by zero.
    double gain = largest > 0.0 ? peak * full / largest : 0.0;
    std::vector<std::int16_t> out(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) {
        std::int64_t v = round_half_away(signal[i] * gain);
        if (v > full) v = static_cast<std::int64_t>(full);
        if (v < -full) v = -static_cast<std::int64_t>(full);
        out[i] = static_cast<std::int16_t>(v);
    }
    return out;
}

}  // namespace

std::vector<std::int16_t> to_pcm16(const std::vector<double>& signal, double peak) {
    return scale(signal, peak, 32767.0);
}

std::vector<std::int16_t> to_pcm8(const std::vector<double>& signal, double peak) { return scale(signal, peak, 127.0); }

}  // namespace brimvale::song::synth
