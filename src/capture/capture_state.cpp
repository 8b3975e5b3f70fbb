// The capture state the status line shows, until the capture component owns it: capture is
// off and nothing has been captured.
#include "core/online_links.h"

__attribute__((weak)) int16_t capture_state = 0;
__attribute__((weak)) int16_t blocks_made = 0;
