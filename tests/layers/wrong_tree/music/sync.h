// A music header that reaches up into the run sequence: the include check
// must name it.
#pragma once

#include "app/main.h"
#include "platform/demo_state.h"
