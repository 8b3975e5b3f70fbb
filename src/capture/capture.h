// Capture: the text shown online, kept for saving to a capture file and for review.
//
// Layer: capture, one of the components above screen; it includes the layers below and no
// other component (the dialing engine is built on its call log, capture/log.h).
#pragma once
#include <cstdint>

// 0 off, 1 capturing, 2 suspended; kilobytes (1 KB blocks) captured since capture started.
extern int16_t capture_state;
extern int16_t capture_kilobytes;
