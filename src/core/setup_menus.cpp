// The request the setup menus leave for the online loop. Nothing is asked until a menu
// changes a setting; applying then clears the request.
#include "core/setup.h"

int16_t setup_apply_pending = 0;

void apply_setup_changes() { setup_apply_pending = 0; }
