#include "parts/part_four.h"

#include <cstring>

#include "parts/parts.h"
#include "platform/display.h"
#include "platform/interrupts.h"

namespace brimvale {

PartFourState part_four_state = {};

void part_four_setup() {
    PartFourState& s = part_four_state;
    std::memset(s.fadeout_palette, 63, kPaletteBytes);
    upload_palette(part_four_state.fadeout_palette);
    s.fadeout_ticks = 0;
    // The timer keeps the rate that part three left.
    install_handler(kTimerVector, part_four_tick);
}

void part_four_tick() {
    PartFourState& s = part_four_state;
    s.fadeout_ticks = s.fadeout_ticks + 1;
    // Components stop at 0: when more than one tick lands during one upload
    // (a busy host), a component lowered below 0 would come back as 63 and
    // flash the screen white at the very end.
    for (auto& component : s.fadeout_palette)
        if (component != 0) component = std::uint8_t(component - 1);
    end_of_interrupt();
}

// Esc does not cut the fade short: it ends by its own count.
void part_four() {
    part_four_setup();
    do {
        upload_palette(part_four_state.fadeout_palette);
    } while (part_four_state.fadeout_ticks < kFadeoutTicks);
}

}  // namespace brimvale
