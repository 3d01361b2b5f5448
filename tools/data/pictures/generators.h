// One generator per picture; make_picture picks among them.
#pragma once

#include "tools/data/pictures/image.h"

namespace brimvale::data {

// Stars on a 10-pixel grid, at most one per cell (density: the share of
// cells with one), wrapped so that the field tiles. Returns added light.
Rgb star_field(double x, double y, std::uint32_t seed, double density);

IndexedPicture picture_title_card();
IndexedPicture picture_town();
IndexedPicture picture_engine();
IndexedPicture picture_workshop();
IndexedPicture picture_landscape();
IndexedPicture picture_night_sky();
IndexedPicture picture_lanterns();
IndexedPicture picture_knot();
IndexedPicture picture_crystals();
IndexedPicture picture_clouds();
IndexedPicture picture_rooftops();
IndexedPicture picture_forge();
IndexedPicture picture_courtyard();
IndexedPicture picture_window();
IndexedPicture picture_planet();
IndexedPicture picture_night_castle();

}  // namespace brimvale::data
