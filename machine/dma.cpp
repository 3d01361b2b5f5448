#include "machine/dma.h"
