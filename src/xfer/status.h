// The status table, counter rows and fixed message rows of the "Transmit" and "Receive"
// windows while a built-in protocol runs. Coordinates are inside the pop-up's text area.
#pragma once
#include <cstdint>

constexpr int XFER_ROW_TABLE = 2;
constexpr int XFER_ROW_COUNTERS = 6;
constexpr int XFER_ROW_MESSAGE = 8;
constexpr int XFER_ROW_MODE = 10;
constexpr int XFER_ROW_ESTIMATE = 12;

void xfer_draw_table(bool sender);
void xfer_status_send();  // sender counter row
void xfer_status_recv();  // receiver counter row
void xfer_crc_mode_line();
void xfer_exit_hint(int screen_row);  // 17 for Transmit, 14 for Receive
// Time since xfer.start_time: "%2d:%02d.%02d" from an hour on, else "   %2d.%02d".
void xfer_elapsed_text(char out[12]);
void xfer_mark_start();                                                         // start_time = now
void xfer_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));  // row 8
void xfer_clear_row(int row);
// A mode line with the file name ("  SEAlink: %s"), cut at the window's right edge: a long
// name must not wrap onto the rows below it.
void xfer_mode_name(const char* fmt, const char* name);
// "%d Blocks. %s.%s Transfer Time." at row 12 for a file of size bytes.
void xfer_show_estimate(int64_t size);
