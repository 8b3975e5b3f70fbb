// The setup menus' request to the online loop.
#pragma once
#include <cstdint>

// The setup menu asks for its changes to be applied once the command that ran it returns;
// apply_setup_changes does that and clears the request.
extern int16_t setup_apply_pending;
void apply_setup_changes();
