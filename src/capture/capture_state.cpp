// The capture's state: off, and nothing captured, until Alt-C starts it.
#include "capture/capture.h"

int16_t capture_state = 0;
int16_t capture_kilobytes = 0;
