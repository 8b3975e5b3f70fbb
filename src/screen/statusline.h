// The status line on row 25.
#pragma once
#include <cstdint>

// 15 requests a full redraw at the next status_poll; otherwise the last keyboard lock state.
extern int16_t status_redraw;
void status_bar_base();
void status_line_draw();
// The capture field alone (columns 2..28), for the capture when its state or count changes.
void status_capture_redraw();
// Have the next redraw draw the call's name (connection_name) in columns 2..28 again.
void status_name_redraw_request();

// The keyboard shift state as the BIOS kept it at 0040:0017; the upper four bits are the
// lock states (bit 7 Insert, 6 Caps Lock, 5 Num Lock, 4 Scroll Lock). The program tracks
// Insert itself; locks the host terminal cannot report stay off.
extern uint8_t keyboard_shift_state;

// The call duration as the status line shows it: 5 characters, " 1:05" or "  :05".
void status_duration_text(int32_t elapsed_hundredths, char out[6]);
