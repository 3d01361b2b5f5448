// The show's timeline checked as a viewer would see it: the sync events
// followed through the parts' reactions (sync_timeline), then every place
// where an effect is cut short, a wave's smear or a picture turned askew
// stays on screen, a fast spin ends tilted or off the downbeat, a part
// runs long without an event, the show ends over sounding music, or an
// event does nothing in the part that runs then.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/xm/sync_plot.h"
#include "tools/xm/xm_report.h"

namespace brimvale::xmtool {

struct CheckLimits {
    double longest_gap = 6.0;        // seconds a running part may go without an event
    double wave_smear = 0.7;         // seconds a finished wave, or a slow spin stopped
                                     // askew, may stay before a clean picture
    double ending_dbfs = -40.0;      // the music's level when part four's fade is done
    int upright_degrees = 20;        // how far from upright a fast spin may end
    int rows_per_bar = 16;           // a fast spin ends on a row that starts a bar
};

struct Finding {
    double seconds;
    std::string text;
};

// stream: the card's bytes from the start of sound (render_stream), at
// card_rate bytes a second, the time base of the timeline. Findings in
// time order.
std::vector<Finding> check_timeline(const Timeline& timeline, const std::vector<std::uint8_t>& stream,
                                    double card_rate, const CheckLimits& limits = {});

// The events of the loaded module (song_sync_events at 21000 Hz) checked
// against its own sound, one line each on out and a closing count.
// Returns 0 when nothing was found, 1 otherwise.
int print_timeline_check(const std::vector<SyncEvent>& events, std::FILE* out);

}  // namespace brimvale::xmtool
