// The instruments of Brimvale's music, synthesised from scratch. Every
// melodic instrument is rendered at synth::kRenderRate with its pitch at a
// base note and tuned into place through its relative note; every loop
// holds whole cycles of all its partials, so it joins without a click.
#pragma once

#include "tools/data/song/xm_builder.h"

namespace brimvale::song::instruments {

Instrument kick();
Instrument snare();
Instrument closed_hat();  // 8-bit
Instrument open_hat();    // 8-bit
Instrument crash();
// A ride cymbal for the sections that keep time on it instead of the hats.
Instrument ride();
Instrument bass();
// A whole chord in one looped sample, root at C-4: minor or major triad
// with the root doubled an octave down and up.
Instrument chord_pad(bool minor);
Instrument pluck();
Instrument lead();
// The lead held at full level, for the tune over the band.
Instrument full_lead();
Instrument choir();
Instrument riser();
Instrument impact();
Instrument bell();
Instrument tom();
// The second half's sounds: a dull short hat that sits under the band, a
// hand clap, and a brass-like lead of detuned saws.
Instrument soft_hat();
Instrument clap();
Instrument brass();
// The last build's own riser: detuned saws and a sub octave sweeping up
// three octaves, brightening, with a tremolo that quickens.
Instrument sweep();
// Sounds that set the sections apart: a tight electro kick, a big snare
// with a long room tail for the half-time bars, a sub bass that is nearly
// a sine, and a bright plucked saw bass.
Instrument electro_kick();
Instrument big_snare();
Instrument sub_bass();
Instrument saw_bass();
// The picture show's bass: round, its root clear and its top dark.
Instrument round_bass();

}  // namespace brimvale::song::instruments
