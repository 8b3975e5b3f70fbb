// The status line on row 25.
#pragma once
#include <cstdint>

// 15 requests a full redraw at the next status_poll; otherwise the last keyboard lock state.
extern int16_t status_redraw;
// Every field of the status line is drawn again at the next status_poll.
inline void status_redraw_all() { status_redraw = 15; }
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

// What the status line shows of the layers above the screen: the capture, the call, the
// online modes. status_seams.fields fills them in (wire_components installs it); without it
// the line shows no capture, no call and every mode off.
struct status_fields {
    int16_t capture_state = 0;  // 0 off, 1 capturing, 2 suspended
    int16_t capture_kilobytes = 0;
    const char* call_name = "";   // the call's name; "" when none
    int16_t call_connected = 0;   // a connection is active
    const char* call_start = "";  // "%2d:%02d.%02d" time of day the call began
    int16_t cable_connect = 0;
    int16_t carrier = 0;  // carrier as last seen
    int16_t half_duplex = 0;
    int16_t checksum = 0;    // plain Xmodem receives use the checksum
    int16_t status_off = 0;  // the user turned the status line off
};
struct status_seams_t {
    void (*fields)(status_fields& out) = nullptr;
};
extern status_seams_t status_seams;

// The call duration as the status line shows it: 5 characters, " 1:05" or "  :05".
void status_duration_text(int32_t elapsed_hundredths, char out[6]);
