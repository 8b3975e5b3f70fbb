// The interpreter's nesting depth: 0, no script runs.
#include "script/script.h"

int16_t script_depth = 0;
