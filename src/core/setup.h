// The setup menus' request to the online loop.
#pragma once
#include <cstdint>

// The setup menu asks for its changes to be applied once the command that ran it returns;
// apply_setup_changes does that and clears the request.
extern int16_t setup_apply_pending;
void apply_setup_changes();

// The setup menus of the modem's result-code table and the non-Hayes strings; they return 1
// when a text was changed (the caller saves the settings), else 0.
int result_codes_menu();
int non_hayes_menu();
