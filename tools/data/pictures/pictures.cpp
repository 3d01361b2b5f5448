/*
 * Maps a picture number to its generator and its short name, through a switch and a table that
 * must stay in the same order.
 */
#include "tools/data/pictures/pictures.h"

#include "tools/data/pictures/generators.h"

namespace brimvale::data {

// The picture show runs through the pictures in this order, so warm and
// cool ones alternate after the title.
IndexedPicture make_picture(int n) {
    // Each call runs the generator again, as no result is kept here; a number outside 1..16 gives
    // a full-size picture with palette and pixels all zero.
    switch (n) {
    case 1: return picture_title_card();
    case 2: return picture_town();
    case 3: return picture_engine();
    case 4: return picture_landscape();
    case 5: return picture_workshop();
    case 6: return picture_night_sky();
    case 7: return picture_knot();
    case 8: return picture_window();
    case 9: return picture_crystals();
    case 10: return picture_forge();
    case 11: return picture_clouds();
    case 12: return picture_lanterns();
    case 13: return picture_planet();
    case 14: return picture_courtyard();
    case 15: return picture_rooftops();
    case 16: return picture_night_castle();
    default: return IndexedPicture{};
    }
}

const char* picture_name(int n) {
    // Slot 0 is a filler so that n indexes directly: names[3] is "engine", matching case 3.
    static const char* names[] = {"",          "title",  "town",       "engine",   "landscape",   "workshop",
                                  "night-sky", "knot",   "window",     "crystals", "forge",       "clouds",
                                  "lanterns", "planet", "courtyard",     "rooftops", "night-castle"};
    // The table ends at index 16, so kPictureCount must not exceed that.
    return n >= 1 && n <= kPictureCount ? names[n] : "";
}

}  // namespace brimvale::data
