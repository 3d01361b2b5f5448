/*
 * Looks for places where the show and its music do not fit together and lists them as findings
 * with a time and a text. A Show first works out from the timeline where the parts and the closing
 * fade end. Four independent checks then read it and append to one list, which is sorted by time
 * at the end. Only the check of the ending needs the mixed sound; the others work from the marks
 * alone. The printing function mixes the song itself, so the song must already be loaded when it
 * is called.
 */
#include "tools/xm/sync_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "parts/sync_codes.h"
#include "platform/dsp_rate.h"

namespace brimvale::xmtool {

namespace {

// Part three's timer, which paces its effects and part four's fade.
constexpr double kTickSeconds = double(kPartThreeDivisor) / kTimerClockHz;
// A slow spin counts from 0 past its limit; a zoom runs down from its
// start past 0; a wave grows to its limit, one pass a tick at most.
constexpr int kSlowSpinTicks = kSlowSpinCountLimit / kSlowSpinCountStep + 1;
// The division gives the steps that stay at or above 0, and the extra one goes past it. With a
// start of 9 and a step of 3 the values 6, 3, 0, -3 take 9 / 3 + 1 = 4 ticks.
constexpr int kZoomTicks = kZoomStart / kZoomStep + 1;
// Counts one pass in every tick, the fastest case, so the end of a wave derived from this is the
// earliest possible one.
constexpr int kWaveTicks = kWaveAmplitudeLimit + 1;
constexpr int kFlashLastsTicks = kShowFlashTicks + 1;
constexpr double kLevelWindowSeconds = 0.05;

// Indexed by part number, so the order must follow kPartOne to kPartFour.
const char* const kPartNames[4] = {"part one", "part two", "part three", "part four"};
// Indexed by the value of a scene mark, so the order must match the scene codes and a value above
// 7 would read past the end.
const char* const kSceneNames[8] = {"",        "wave left", "wave right",   "zoom",
                                    "spin up", "spin down", "slow spin up", "slow spin down"};

// Where a slow spin leaves the picture once its count has run out, in
// degrees from upright, stepping and wrapping as the part's handler does.
int slow_spin_end_angle(bool up) {
    // Stepped tick by tick because the wrap drops the overshoot, which a plain modulo would keep.
    // With a step of 7, 357 goes to 364 and then to 0, not 4; downwards, 3 goes to -4 and then to
    // 360.
    std::int32_t a = 0;
    for (int tick = 0; tick < kSlowSpinTicks; ++tick) {
        if (up) {
            a += kSlowSpinStep;
            if (a > 360) a = 0;
        } else {
            a -= kSlowSpinStep;
            if (a < 0) a = 360;
        }
    }
    // The shorter way round to upright: 350 degrees counts as 10.
    return std::min(a, 360 - a);
}

// The values go to snprintf as they are, so strings must be passed with c_str(). Text beyond 511
// characters is cut off.
std::string format(const char* pattern, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Infinity is later than any time, so comparisons with a part's end need no special case when the
// part does not end.
constexpr double kNever = std::numeric_limits<double>::infinity();

// Keeps a reference to the timeline, which must therefore outlive it.
struct Show {
    const Timeline& t;
    double part_end[kPartFour];  // where parts one to three end; kNever when they do not
    double show_end;             // part four's fade done; kNever when it never runs

    // A negative start marks a part that is never reached. Each part ends where the next one
    // starts, and the show ends when part four's fade has run its ticks.
    explicit Show(const Timeline& timeline) : t(timeline) {
        for (int p = kPartOne; p < kPartFour; ++p)
            part_end[p] = t.part_start[p + 1] >= 0 ? t.part_start[p + 1] : kNever;
        show_end = t.part_start[kPartFour] >= 0 ? t.part_start[kPartFour] + kFadeoutTicks * kTickSeconds : kNever;
    }
    bool in_part_three(double s) const {
        // The start belongs to the part and the end does not, so a mark at the very moment part
        // four begins is no longer in part three.
        return t.part_start[kPartThree] >= 0 && s >= t.part_start[kPartThree] && s < part_end[kPartThree];
    }
    int part_at(double s) const {
        // Tried from the last part down, so the latest one already begun wins. Times before any
        // later part fall to part one.
        for (int p = kPartFour; p > kPartOne; --p)
            if (t.part_start[p] >= 0 && s >= t.part_start[p]) return p;
        return kPartOne;
    }
    // The first picture switch after s in part three, or the part's end.
    const Mark* next_picture(double s) const {
        // Relies on the marks being in time order. The comparison is strict, so a picture set at
        // the same moment as an effect does not count as its end.
        for (const Mark& m : t.marks)
            if (m.lane == kLanePicture && m.seconds > s && in_part_three(m.seconds)) return &m;
        return nullptr;
    }
};

// What redraws the screen from the untouched picture after a wave: a
// picture switch, or a zoom or spin that draws from the picture.
bool cleans(const Mark& m) {
    // The range test needs the zoom and the spins to have consecutive codes with the two waves
    // outside them.
    return m.lane == kLanePicture || (m.lane == kLaneScene && m.value >= kSceneZoom && m.value <= kSceneSlowSpinDown);
}

void check_effects(const Show& show, const CheckLimits& limits, std::vector<Finding>& out) {
    for (const Mark& m : show.t.marks) {
        if (m.lane != kLaneScene || !show.in_part_three(m.seconds)) continue;
        const Mark* picture = show.next_picture(m.seconds);
        // An effect is measured up to the next picture or the end of the part. Another scene event
        // in between does not shorten it.
        const double ends = picture ? picture->seconds : show.part_end[kPartThree];
        const double lasts = ends - m.seconds;
        const std::string name = kSceneNames[m.value];
        const std::string by = picture ? format("picture %d", picture->value) : std::string("the end of part three");
        if (m.value == kSceneSlowSpinUp || m.value == kSceneSlowSpinDown || m.value == kSceneZoom) {
            const int ticks = m.value == kSceneZoom ? kZoomTicks : kSlowSpinTicks;
            // One tick of slack: where the part's ticks fall against the
            // music's is not known.
            if (lasts < (ticks - 1) * kTickSeconds) {
                out.push_back({m.seconds, format("%s cut by %s at %.3f s after %.2f s of its %.2f s", name.c_str(),
                                                 by.c_str(), ends, lasts, ticks * kTickSeconds)});
            } else if (m.value != kSceneZoom) {
                // The spin stops where its count runs out and the picture
                // stays turned until the next one.
                const int off = slow_spin_end_angle(m.value == kSceneSlowSpinUp);
                // Time left after the count has run out. It is held against the same limit as a
                // wave's smear, so a brief tilt just before the next picture is not reported.
                const double held = lasts - ticks * kTickSeconds;
                if (off > limits.upright_degrees && held > limits.wave_smear)
                    out.push_back({m.seconds, format("%s stops %d degrees from upright and stays so for %.2f s, "
                                                     "until %.3f s",
                                                     name.c_str(), off, held, ends)});
            }
        } else if (m.value == kSceneWaveLeft || m.value == kSceneWaveRight) {
            const double wave_end = m.seconds + kWaveTicks * kTickSeconds;
            // Without a later mark that cleans the screen, the smear stays until part three ends.
            // If one comes while the wave still runs, the difference below is negative and nothing
            // is reported.
            double clean = show.part_end[kPartThree];
            for (const Mark& c : show.t.marks)
                if (c.seconds > m.seconds && cleans(c) && show.in_part_three(c.seconds)) {
                    clean = c.seconds;
                    break;
                }
            if (clean - wave_end > limits.wave_smear)
                out.push_back({m.seconds, format("%s leaves its smear on screen for %.2f s after it ends, until %.3f s",
                                                 name.c_str(), clean - wave_end, clean)});
        } else if (m.value == kSceneSpinUp || m.value == kSceneSpinDown) {
            // This also keeps an infinite duration away from lround, which has no valid result for
            // it.
            if (ends == kNever) continue;  // reported as a part that never ends
            // A plain spin turns until the picture changes, so its final angle follows from its
            // length in whole ticks. With a step of 6 degrees, 58 ticks give 348, which is 12 from
            // upright.
            const long ticks = std::lround(lasts / kTickSeconds);
            const int angle = int((ticks * kSpinStep) % 360);
            const int off = std::min(angle, 360 - angle);
            const unsigned row = picture ? picture->row : 0;
            if (off > limits.upright_degrees)
                out.push_back({m.seconds, format("%s ends %d degrees from upright at %.3f s (%s)", name.c_str(), off,
                                                 ends, by.c_str())});
            // Checked apart from the angle, so one spin can give two findings. With 16 rows to a
            // bar, a picture on row 32 passes and one on row 36 does not.
            if (picture && row % unsigned(limits.rows_per_bar) != 0)
                out.push_back({m.seconds, format("%s ends at %.3f s on row %u, not on a downbeat (%s)", name.c_str(),
                                                 ends, row, by.c_str())});
        }
    }
}

void check_gaps(const Show& show, const CheckLimits& limits, std::vector<Finding>& out) {
    for (int p = kPartOne; p < kPartFour; ++p) {
        const double begins = show.t.part_start[p];
        if (begins < 0) continue;
        const double ends = show.part_end[p];
        if (ends == kNever) {
            out.push_back({begins, format("%s never ends: the music comes back to its start first", kPartNames[p])});
            continue;
        }
        double last = begins;
        // Each call measures from the previous event and then moves on. With a start at 0, events
        // at 3 and 15, an end at 20 and a limit of 10, only the stretch of 12 s is reported, at
        // second 3.
        auto gap = [&](double next) {
            if (next - last > limits.longest_gap)
                out.push_back(
                    {last, format("%s: %.2f s without an event, until %.3f s", kPartNames[p], next - last, next)});
            last = next;
        };
        for (const Mark& m : show.t.marks)
            if (m.seconds > begins && m.seconds < ends && m.lane != kLaneNoReaction && m.lane != kLanePartEnd)
                gap(m.seconds);
        // The end of the part closes the last stretch, so a part without any events is measured as
        // a whole.
        gap(ends);
    }
}

void check_no_effect(const Show& show, std::vector<Finding>& out) {
    double flash_until = -1;
    for (const Mark& m : show.t.marks) {
        if (m.lane == kLaneNoReaction) {
            out.push_back(
                {m.seconds, format("does nothing in %s: %s", kPartNames[show.part_at(m.seconds)], m.detail.c_str())});
        } else if (m.lane == kLaneNextImage && m.value > kOverlayImage) {
            out.push_back({m.seconds, "does nothing in part one, whose last image already shows: " + m.detail});
        } else if (m.lane == kLanePicture) {
            flash_until = -1;  // a switch ends the flash
        } else if (m.lane == kLaneFlash) {
            // A flash during a running one does not extend it, so flash_until stays put. If a
            // flash lasts 0.5 s and starts at 10.0, one at 10.3 is reported and one at 10.6 starts
            // afresh.
            if (m.seconds < flash_until)
                out.push_back({m.seconds, "does nothing in part three, a flash still runs: " + m.detail});
            else
                flash_until = m.seconds + kFlashLastsTicks * kTickSeconds;
        }
    }
}

// 128 is the full swing of unsigned 8-bit sound around its midpoint, so an RMS of 12.8 is -20 dB.
// Silence gives minus infinity, which is below any limit.
double dbfs(double rms) { return rms > 0 ? 20 * std::log10(rms / 128.0) : -std::numeric_limits<double>::infinity(); }

void check_ending(const Show& show, const std::vector<std::uint8_t>& stream, double card_rate,
                  const CheckLimits& limits, std::vector<Finding>& out) {
    if (show.show_end == kNever) return;
    // At least one sample, or the loop below would never advance.
    const std::size_t window = std::max<std::size_t>(1, std::size_t(kLevelWindowSeconds * card_rate));
    const std::size_t end_byte = std::size_t(std::max(0.0, show.show_end * card_rate));
    // Starts one window early, so the first measurement ends just as the fade does. The test
    // avoids wrapping below 0 for a very early end.
    const std::size_t from = end_byte >= window ? end_byte - window : 0;
    // The loudest window from the end of the fade on: anything above the
    // limit there is cut off.
    double loudest = -std::numeric_limits<double>::infinity();
    double last_loud = -1;
    // Only full windows are measured, and a song that is over before this point gives no finding.
    for (std::size_t at = from; at + window <= stream.size(); at += window) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i) {
            const double v = double(stream[i]) - 128;
            sum += v * v;
        }
        const double level = dbfs(std::sqrt(sum / double(window)));
        loudest = std::max(loudest, level);
        // Keeps the end of the latest window above the limit, while loudest may come from an
        // earlier one.
        if (level > limits.ending_dbfs) last_loud = double(at + window) / card_rate;
    }
    if (last_loud >= 0)
        out.push_back({show.show_end,
                       format("the show ends while the music sounds at %.1f dBFS; it is above %.0f dBFS until %.3f s",
                              loudest, limits.ending_dbfs, last_loud)});
}

}  // namespace

std::vector<Finding> check_timeline(const Timeline& timeline, const std::vector<std::uint8_t>& stream, double card_rate,
                                    const CheckLimits& limits) {
    const Show show(timeline);
    std::vector<Finding> out;
    check_effects(show, limits, out);
    check_gaps(show, limits, out);
    check_no_effect(show, out);
    check_ending(show, stream, card_rate, limits, out);
    // Stable, so findings with the same time stay in the order of the checks above.
    std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) { return a.seconds < b.seconds; });
    return out;
}

int print_timeline_check(const std::vector<SyncEvent>& events, std::FILE* out) {
    constexpr std::uint32_t kRate = 21000;
    bool looped = false;
    // The stream is mixed at kRate, but its bytes are turned into seconds with the card's playback
    // rate below.
    const std::vector<std::uint8_t> stream = render_stream(kRate, 0, std::uint64_t(kRate) * 3600, &looped);
    const std::vector<Finding> findings =
        check_timeline(sync_timeline(events), stream, double(card_playback_rate(kRate)));
    for (const Finding& f : findings) std::fprintf(out, "%9.3f s  %s\n", f.seconds, f.text.c_str());
    std::fprintf(out, "%zu finding%s\n", findings.size(), findings.size() == 1 ? "" : "s");
    // Becomes the exit status of the sync command, so a script can stop on any finding.
    return findings.empty() ? 0 : 1;
}

}  // namespace brimvale::xmtool
