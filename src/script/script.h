// Scripts: the state of the script interpreter that the rest of the program asks about.
//
// Layer: script, one of the components above screen; it includes the layers below and no
// other component.
#pragma once
#include <cstdint>

extern int16_t script_depth;  // nesting depth of running scripts; 0 when none runs
