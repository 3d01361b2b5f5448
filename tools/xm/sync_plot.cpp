/*
 * Replays the sync events against a model of the show's parts and draws the result as an SVG
 * picture. sync_timeline keeps the running part, the image number and the three sync bytes, and
 * lets the part look at the bytes after each tick that has events. What the part does becomes a
 * Mark in a lane; an event it has no use for goes to a lane of its own. timeline_svg then needs
 * nothing but the finished Timeline. Names and colours are found by Lane number, so their tables
 * must follow the enum's order.
 */
#include "tools/xm/sync_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "music/sync.h"
#include "parts/sync_codes.h"

namespace brimvale::xmtool {

namespace {

// Part four fades for its ticks of the timer at part three's rate.
constexpr double kPartFourSeconds = double(kFadeoutTicks) * kPartThreeDivisor / kTimerClockHz;

std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

const char* const kSceneNames[8] = {"",        "wave left", "wave right",   "zoom",
                                    "spin up", "spin down", "slow spin up", "slow spin down"};
const char* const kPartNames[kPartCount] = {"part one", "part two", "part three", "part four"};

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // The cast keeps bytes of 128 and up from counting as negative where char is signed: they
        // pass through unchanged, and only control characters become '?'.
        default: out += (static_cast<unsigned char>(c) < 32) ? '?' : c;
        }
    }
    return out;
}

}  // namespace

const char* lane_name(int lane) {
    static const char* const names[kLaneCount] = {
        "part one: next image (flag 0x01)",
        "part two: faster (flag 0x01)",
        "part two: grey flash (flag 0x02)",
        "part two: red flash (flag 0x04)",
        "part two: path shape (flag 0x08)",
        "part two: path x step (flag 0x10)",
        "part two: path y step (flag 0x20)",
        "part two: white flash (flag 0x40)",
        "part two: picture hold",
        "part three: picture",
        "part three: scene",
        "part three: flash (flag 0x01)",
        "part ends",
        "no reaction",
    };
    return lane >= 0 && lane < kLaneCount ? names[lane] : "";
}

// Events must come in tick order, since equal ticks are grouped only when adjacent. A tick's
// events are gathered first, so each is judged by the part that ran when the tick began. Bits that
// part does not use stay set: flag 0x04 sent in part one is marked as no reaction, yet if no image
// switch clears it, part two shows it as a red flash when it starts.
Timeline sync_timeline(const std::vector<SyncEvent>& events) {
    Timeline t;
    int part = kPartOne;  // kPartCount once the show is over
    unsigned flags = 0, picture = 0, scene = 0;
    int image = 0;
    double last = 0;
    unsigned row = 0;  // of the events being looked at

    // Reads row by reference, so the marks react makes carry the row of the tick's last event.
    auto mark = [&](double s, int lane, std::string label, std::string detail, int value = 0) {
        t.marks.push_back({s, lane, std::move(label), std::move(detail), value, row});
    };
    auto begin_next = [&](double s, const std::string& why) {
        mark(s, kLanePartEnd, std::string(kPartNames[part]) + " ends", why);
        ++part;
        if (part < kPartCount) t.part_start[part] = s;
    };
    // The running part looks at the sync bytes (its next frame) at time s.
    auto react = [&](double s, const std::string& where) {
        // One part reacts in each pass, and another pass follows only if that part ended. With
        // picture 0x42 set, part two ends in one pass and part three drops the value in the next,
        // as 66 is outside its pictures 1 to 16.
        for (int pass = 0; pass < kPartCount && part < kPartFour; ++pass) {
            const int before = part;
            if (part == kPartOne) {
                if (flags & kSyncNextImage) {
                    // A switch clears flag 0x02 as well. Flags 0x03 with an image left show that
                    // image and part one goes on; with no image left nothing is cleared, and the
                    // same 0x03 ends the part below.
                    if (image < kOverlayImage) {
                        ++image;
                        mark(s, kLaneNextImage, format("%d", image), where, image);
                        flags = picture = scene = 0;  // the switch clears the sync bytes
                    } else {
                        // As the flag stays set, later ticks with events mark it again, and part
                        // two finds bit 0 set when it starts.
                        mark(s, kLaneNextImage, "past 4", where + " (no image left; the flag stays)", image + 1);
                    }
                }
                if (flags & kSyncEndPartOne) begin_next(s, where + ": flag 0x02");
            } else if (part == kPartTwo) {
                for (int bit = 0; bit < 7; ++bit) {
                    if (flags & (1u << bit)) {
                        // Relies on part two's lanes lying in the order of their bits. Flags 0x4A
                        // have bits 1, 3 and 6: grey flash, path shape and white flash.
                        mark(s, kLaneFaster + bit, "", where);
                        flags &= ~(1u << bit);
                    }
                }
                if (picture == kSyncPartEndPicture) {
                    begin_next(s, where + ": picture 0x42 (ends in white)");
                } else if (picture != 0) {
                    mark(s, kLaneHoldPicture, format("%u", picture), where, int(picture));
                    picture = 0;
                }
            } else if (part == kPartThree) {
                if (flags & kSyncFlash) {
                    mark(s, kLaneFlash, "", where);
                    flags &= ~unsigned(kSyncFlash);
                }
                if (picture >= 1 && picture <= 16) mark(s, kLanePicture, format("%u", picture), where, int(picture));
                picture = 0;
                if (scene >= kSceneWaveLeft && scene <= kSceneSlowSpinDown)
                    mark(s, kLaneScene, kSceneNames[scene], where, int(scene));
                scene = 0;
            }
            // A part that ended leaves its bytes to the next, which looks
            // at them at once.
            if (part == before) break;
        }
    };

    for (std::size_t i = 0; i < events.size();) {
        // One tick's events act together, in channel order.
        const std::size_t first = i;
        const double s = events[i].seconds;
        bool ends = false;
        std::string where;
        for (; i < events.size() && events[i].tick == events[first].tick; ++i) {
            const SyncEvent& e = events[i];
            row = e.row;
            const std::string at = format("%.3f s, position %u row %u channel %d: %s", e.seconds, e.song_position,
                                          e.row, e.channel, sync_effect_text(e.effect, e.parameter).c_str());
            where = at;
            const bool looked_at = part < kPartFour && e.effect >= 1 && e.effect <= 3;
            bool reacts = looked_at;
            if (e.effect == 1) {
                flags |= e.parameter;
                const unsigned used = part == kPartOne   ? kSyncNextImage | kSyncEndPartOne
                                      : part == kPartTwo ? kPartTwoFlags
                                                         : kSyncFlash;
                reacts = looked_at && (e.parameter & used) != 0;
            } else if (e.effect == 2) {
                const unsigned p = e.parameter;
                // Flags add up over a tick, but a picture or scene replaces the one before it.
                // With pictures 5 and 7 on one tick in part three, only 7 gets a mark, and 5 is
                // not listed as without reaction either.
                picture = p;
                // 0x42 sets part_end; part two reacts to it as a picture value.
                if (p == kSyncPartEndPicture && (part == kPartOne || part == kPartThree)) ends = true;
                reacts = looked_at && (p == kSyncPartEndPicture || (part == kPartTwo && p != 0) ||
                                       (part == kPartThree && p >= 1 && p <= 16));
            } else if (e.effect == 3) {
                scene = e.parameter;
                reacts = looked_at && part == kPartThree && e.parameter >= kSceneWaveLeft &&
                         e.parameter <= kSceneSlowSpinDown;
            }
            if (!reacts) mark(e.seconds, kLaneNoReaction, "", at);
        }
        if (part < kPartFour) {
            if (ends) {
                // Picture 0x42 sets part_end: parts one and three stop after
                // this frame (part two's own reaction is the white end).
                const int running = part;
                react(s, where);
                // react may already have ended the part, through flag 0x02 in part one. Without
                // this test the next part would be ended too.
                if (part == running) begin_next(s, where);
                // The part that follows looks at what is left. If part one ended on 0x42 and no
                // image switch cleared it, part two sees the same value and ends at the same time.
                react(s, where);
            } else {
                react(s, where);
            }
        }
        last = s;
    }
    if (part == kPartFour) {
        const double end = t.part_start[kPartFour] + kPartFourSeconds;
        mark(end, kLanePartEnd, "part four ends", "the fade to black is done");
        last = std::max(last, end);
    }
    // The end of part four is pushed last but may lie before events heard after it. The stable
    // sort keeps marks of equal time in the order they were made, so a part's end stays ahead of
    // the next part's reactions.
    std::stable_sort(t.marks.begin(), t.marks.end(),
                     [](const Mark& a, const Mark& b) { return a.seconds < b.seconds; });
    // Leaves at least a second after the last event: 12.3 gives ceil(13.3) = 14. Without events
    // the axis is 1 s long.
    t.end_seconds = std::ceil(last + 1.0);
    return t;
}

std::string timeline_svg(const Timeline& t, const std::string& title) {
    const double seconds = std::max(1.0, t.end_seconds);
    // Aims at a plot 3000 pixels wide: 100 s gives 30 pixels a second. 30 s would give 100 and is
    // held to 60; 600 s would give 5 and is raised to 8, for 4800 pixels.
    const double scale = std::clamp(3000.0 / seconds, 8.0, 60.0);  // pixels per second
    const int left = 250, top = 50, lane_h = 24, right = 40;
    const int plot_w = int(std::ceil(seconds * scale));
    const int width = left + plot_w + right;
    const int plot_h = lane_h * kLaneCount;
    const int height = top + plot_h + 50;
    auto x_of = [&](double s) { return left + s * scale; };

    std::string svg;
    svg += format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n",
        width, height, width, height);
    svg += format("<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", width, height);
    svg += "<text x=\"10\" y=\"20\" font-size=\"15\">Sync timeline: " + escape(title) + "</text>\n";
    for (int lane = 0; lane < kLaneCount; ++lane) {
        const int y = top + lane * lane_h;
        if (lane % 2 == 0)
            svg += format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f2f2f2\"/>\n", left, y, plot_w,
                          lane_h);
        svg += format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", left - 8, y + 16,
                      escape(lane_name(lane)).c_str());
    }
    // Seconds along the bottom.
    const int step = seconds <= 20 ? 1 : seconds <= 120 ? 5 : 10;
    for (int s = 0; s <= int(seconds); s += step) {
        const double x = x_of(s);
        svg += format("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#ccc\"/>\n", x, top, x, top + plot_h);
        svg += format("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%d</text>\n", x, top + plot_h + 16, s);
    }
    svg += format("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">seconds from the start of the music</text>\n",
                  left + plot_w / 2.0, top + plot_h + 36);
    // Where each part begins.
    for (int p = kPartOne; p < kPartCount; ++p) {
        // A negative start means the part was never reached; drawn, its line would fall left of
        // the plot.
        if (t.part_start[p] < 0) continue;
        const double x = x_of(t.part_start[p]);
        svg += format(
            "<line class=\"part\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#c00\" "
            "stroke-dasharray=\"4 3\"/>\n",
            x, top - 14, x, top + plot_h);
        svg += format("<text x=\"%.1f\" y=\"%d\" fill=\"#c00\">%s</text>\n", x + 3, top - 4, kPartNames[p]);
    }
    // A lane added to the enum needs a colour here, since a missing entry would be a null pointer
    // handed to %s.
    static const char* const colours[kLaneCount] = {"#1f77b4", "#ff7f0e", "#7f7f7f", "#d62728", "#2ca02c",
                                                    "#17becf", "#bcbd22", "#555555", "#9467bd", "#8c564b",
                                                    "#e377c2", "#555555", "#c00000", "#bbbbbb"};
    for (const Mark& m : t.marks) {
        const double x = x_of(m.seconds);
        const int y = top + m.lane * lane_h;
        svg += format("<g class=\"mark\"><title>%s</title>", escape(m.detail).c_str());
        svg += format("<rect x=\"%.1f\" y=\"%d\" width=\"3\" height=\"%d\" fill=\"%s\"/>", x - 1.5, y + 3, lane_h - 6,
                      colours[m.lane]);
        if (!m.label.empty())
            svg +=
                format("<text x=\"%.1f\" y=\"%d\" font-size=\"10\">%s</text>", x + 3, y + 12, escape(m.label).c_str());
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace brimvale::xmtool
