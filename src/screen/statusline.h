// The status line on row 25.
#pragma once
#include <cstdint>

// 15 requests a full redraw at the next status_poll; otherwise the last keyboard lock state.
extern int16_t status_redraw;
void status_bar_base();
void status_line_draw();
