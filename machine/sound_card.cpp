#include "machine/sound_card.h"

namespace machine {

// No card yet: nothing answers at its ports.
void sound_card_power_on(const Config&) {}
void sound_card_power_off() {}

}  // namespace machine
