#include "music/sound_blaster.h"
