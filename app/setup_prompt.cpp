#include "app/setup_prompt.h"
