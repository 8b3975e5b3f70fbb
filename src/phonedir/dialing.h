// The dialing engine's record of the current call.
#pragma once
#include <cstdint>

#include "platform/fixed_text.h"

// The current call.
extern fixed_text<32> connection_name;  // name of the entry dialled; empty when none
extern fixed_text<16> call_script;      // the dialled entry's script; empty when none
extern fixed_text<12> call_start;       // "%2d:%02d.%02d" time of day the call began
extern int16_t call_connected;          // a connection is active
