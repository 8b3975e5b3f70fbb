// The terminal emulator: every received byte goes through term_write (or term_putc), which
// shows it in the terminal area (rows 1..24, or the scroll region), obeys control characters
// and the escape sequences of the VT-100 subset or of ANSI-BBS (with ANSI music), echoes to
// the printer and feeds the capture. The parser (term_parser.cpp) reads the bytes and calls
// the actions (terminal.cpp, term_answers.cpp). The emulator draws into the screen cells through
// the console window and cursor of platform/screen.h, so pop-ups and the status line share one
// picture with it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/fixed_text.h"
#include "screen/music.h"

constexpr int TERM_SEQ_MAX = 255;      // characters of one escape sequence
constexpr int TERM_PARAMS = 50;        // numeric parameters kept; the rest are dropped
constexpr int TERM_ROWS = 24;          // rows of the terminal area
constexpr int TERM_TAB_SENTINEL = 81;  // the tab stop past column 80: a TAB there is CR LF

struct term_saved_cursor {
    int16_t col = 1, row = 1;  // window-relative
    uint8_t shape = 0;         // cursor_shape as stored
    int16_t fg = -1, bg = -1;  // -1: the online colours (FG, BG) at restore time
};

struct term_state_t {
    // The four modes that decide whether a byte may be plain text, side by side: the short
    // way of term_putc reads them as one word (escape 0, insert 0, printer 0, screen 1).
    int16_t escape = 0;  // an escape sequence is being collected
    int16_t insert_mode = 0;
    int16_t printer_echo = 0;
    int16_t screen_output = 1;           // 0 while the host drives the printer
    uint8_t intermediate = ' ';          // ' ', '[', '{', '(' or ')': the last introducer seen
    uint8_t seq[TERM_SEQ_MAX + 1] = {};  // the sequence's characters, upper-cased, NUL-ended
    int16_t seq_len = 0;
    int16_t params[TERM_PARAMS] = {};  // a missing parameter is 0
    int16_t param_count = 1;           // parameters started
    int16_t wrap_pending = 0;          // the last character wrapped: one CR or LF is swallowed
    int16_t origin_mode = 0;           // cursor addressing relative to the scroll region
    int16_t auto_wrap = 1;
    int16_t new_line_mode = 0;    // LF also returns the carriage; Enter sends CR LF
    int16_t auto_linefeed = 0;    // a received CR also moves down a line
    int16_t cursor_key_mode = 0;  // cursor keys send ESC O sequences
    int16_t keypad_mode = 0;      // application keypad: the precondition of cursor-key mode
    int16_t graphics_g0 = 0, graphics_g1 = 0;
    int16_t active_set = 0;     // 0 = G0, 1 = G1
    int16_t printer_lines = 0;  // lines printed since the last form feed
    int16_t region_top = 1, region_bottom = TERM_ROWS, region_rows = TERM_ROWS;
    int16_t region_guard = 0;  // the full 24-row window is in use: the cursor is below the region
    uint8_t tab_stops[TERM_TAB_SENTINEL + 1] = {};  // columns 0..81
    int16_t fg = 7, bg = 0;
    int16_t bold_add = 0, blink_add = 0;               // 0 or 8; 0 or 80h
    int16_t colour_map[8] = {0, 1, 2, 3, 4, 5, 6, 7};  // PC colour k with bold and blink added
    term_saved_cursor saved;
    music_state music;
};
extern term_state_t term_state;

// Alt-Z: received bytes are shown as they are, control characters as ^X (owned by the command
// keys, read here).
extern int16_t monitor_mode;
// Set when the host asks (ESC { b) that the next disconnect be not booked; the dialing engine
// reads and clears it.
extern int16_t skip_disconnect;

// Where printer echo and media copy go: --printer=DEST for this run, else the setting PT.
extern fixed_text<160> printer_override;
// True when the printer setting runs a command other than the built-in lpr (not a file).
bool printer_names_command(const char* pt);
const char* printer_target();

void term_putc(uint8_t c);
// The same for n bytes as they came from the line: runs of plain text are written as spans.
void term_write(const uint8_t* p, size_t n);
// As term_write, but it returns after a byte whose action may have taken a while (an answer
// to the host, a tune, a bell): the bytes taken, at least one when n > 0.
size_t term_write_some(const uint8_t* p, size_t n);
// Screen (when screen output is on), printer echo (with pagination) and the capture, which is
// fed through line_seams.capture (serial/driver.h), the same entry host_send feeds.
void term_out(uint8_t c);
void term_newline(int cr);  // CR first when cr is set, then LF keeping the column
void term_reset();
// What settings_apply tells the emulator: the region is the whole screen again and the wrap
// modes are the settings'.
void term_settings_changed();
// The terminal's scrolling region (absolute rows), for the windows layer when the last pop-up
// closes.
void term_region(int* top, int* bottom);
// Printer echo on or off (Ctrl-PrtSc, the script command PRINT): the printed-line count starts
// again, the status line is redrawn, and switching off ends the print job.
void term_printer_echo(int on);  // the user's switch: off ends the print job at once
// Ends a print job the host has finished once the printer has been quiet (run by the polls).
void term_printer_tick();
