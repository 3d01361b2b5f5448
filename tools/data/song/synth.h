// Self-contained sound synthesis for the module's instruments. Only + - *
// / and exact operations (truncation, ldexp) are used on doubles, and the
// library is built with -ffp-contract=off, so every sample comes out the
// same bit for bit on every machine and compiler. No maths-library
// transcendental and no standard random distribution is ever called.
#pragma once

#include <cstdint>
#include <vector>

namespace brimvale::song::synth {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kLn2 = 0.69314718055994530942;

// Rate at which every instrument is rendered; a sample rendered at its
// base note plays at this rate when that note is played (see
// relative_note_for).
inline constexpr double kRenderRate = 16726.0;

// sin(2 pi turns).
double sine_turns(double turns);
// e^x.
double exponential(double x);
// 2^(semitones / 12).
double semitone_ratio(double semitones);
// Frequency in Hz of an XM note number (49 = C-4 = 261.63 Hz).
double note_hz(int note);
// Relative note that makes a sample rendered at kRenderRate with its
// pitch at base_note play in tune.
int relative_note_for(int base_note);

// x truncated toward zero, as an integer.
std::int64_t truncate(double x);
// x rounded to the nearest integer, halves away from zero.
std::int64_t round_half_away(double x);

// 32-bit xorshift noise; the seed picks the sequence.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}
    std::uint32_t next_u32();
    // Uniform in [-1, 1).
    double next();

private:
    std::uint32_t state_;
};

// Sine of whole table steps: entry i is sin(2 pi i / 65536). A loop of
// 65536 frames whose partials have whole cycle counts reads it exactly.
const std::vector<double>& sine_table_65536();

// Chamberlin state-variable filter; cutoff as a fraction of the render
// rate (below about 1/6 it stays stable).
class StateVariableFilter {
public:
    StateVariableFilter(double cutoff, double damping) { set(cutoff, damping); }
    void set(double cutoff, double damping);
    void run(double in);
    double low() const { return low_; }
    double band() const { return band_; }
    double high() const { return high_; }

private:
    double f_ = 0, q_ = 1, low_ = 0, band_ = 0, high_ = 0;
};

// One-pole low pass: y += a (x - y), a from the cutoff fraction.
class OnePole {
public:
    explicit OnePole(double cutoff);
    double run(double in) {
        y_ += a_ * (in - y_);
        return y_;
    }

private:
    double a_, y_ = 0;
};

// Scales the signal so that its largest magnitude becomes peak (0..1 of
// full scale) and converts it to signed 16-bit values.
std::vector<std::int16_t> to_pcm16(const std::vector<double>& signal, double peak);
// The same for 8-bit values (-127..127), kept in 16-bit storage.
std::vector<std::int16_t> to_pcm8(const std::vector<double>& signal, double peak);

}  // namespace brimvale::song::synth
