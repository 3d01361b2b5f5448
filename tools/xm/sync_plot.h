// The show's timeline as the music drives it: which part runs when, and
// what each sync event makes the running part do, drawn as an SVG picture
// with one lane per kind of reaction.
#pragma once

#include <string>
#include <vector>

#include "tools/xm/xm_report.h"

namespace brimvale::xmtool {

enum Lane {
    kLaneNextImage,  // part one: flags 0x01
    kLaneFaster,     // part two: flags 0x01 .. 0x40, one lane each
    kLaneGreyFlash,
    kLaneRedFlash,
    kLanePathShape,
    kLanePathXStep,
    kLanePathYStep,
    kLaneWhiteFlash,
    kLaneHoldPicture,  // part two: sync_picture
    kLanePicture,      // part three: sync_picture 1..16
    kLaneScene,        // part three: sync_scene
    kLaneFlash,        // part three: flags 0x01
    kLanePartEnd,      // the end of each part
    kLaneNoReaction,   // events the running part does not look at
    kLaneCount,
};

// The lane's title, as the picture shows it.
const char* lane_name(int lane);

struct Mark {
    double seconds;
    int lane;
    std::string label;   // short text beside the mark ("7", "zoom")
    std::string detail;  // where it comes from, for the mark's tooltip
    int value = 0;       // the image, picture or scene number of its lane
    unsigned row = 0;    // the row of the event, in its pattern
};

// The parts in the order the show runs them. Parts one to three react to
// the music; part four fades out on its own.
enum ShowPart : int { kPartOne, kPartTwo, kPartThree, kPartFour, kPartCount };

struct Timeline {
    std::vector<Mark> marks;                          // in time order
    double part_start[kPartCount] = {0, -1, -1, -1};  // seconds; -1: the part is never reached
    double end_seconds = 0;                           // where the picture's time axis ends
};

// Follows the sync bytes through the parts as they react to them: part
// one's image switches and its end on flag 0x02, part two's flag bits and
// held pictures, part three's pictures, scenes and flashes, and picture
// 0x42 ending parts one to three. What a part leaves set is seen by the
// next part at its start. Part four ignores the music and ends on its own
// about 1.26 s after it begins.
Timeline sync_timeline(const std::vector<SyncEvent>& events);

// The timeline as a standalone SVG document; title names the module.
std::string timeline_svg(const Timeline& timeline, const std::string& title);

}  // namespace brimvale::xmtool
