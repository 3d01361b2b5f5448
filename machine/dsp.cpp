#include "machine/dsp.h"
