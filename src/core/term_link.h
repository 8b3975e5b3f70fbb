// What the online command keys and the status line need from the terminal emulator beyond
// terminal.h: its modes, its output path and its colours.
#pragma once
#include <cstdint>

// --- terminal emulator ---
int16_t term_newline_mode();     // Enter sends CR LF
int16_t term_cursor_key_mode();  // cursor keys send ESC O sequences
int16_t term_keypad_mode();      // keypad application mode (cursor-key mode needs it)
int16_t term_vt100();            // the VT-100 dialect is spoken
int16_t term_printer_echo();     // shown text also goes to the printer
void term_set_newline_mode(int16_t on);
void term_set_keypad_mode(int16_t on);
void term_set_cursor_key_mode(int16_t on);
void term_set_vt100(int16_t on);
void term_set_printer_echo(int16_t on);  // also restarts the printed-line count at 0
void term_set_origin_mode(int16_t on);
void term_set_auto_wrap(int16_t on);
void term_set_region(int top, int bottom);  // scroll region rows, absolute, 1..24

// term_out: show c (when screen output is on), print it with printer echo, capture it.
void term_echo(uint8_t c);
// Select the emulator's current colours as the console's attribute.
void term_select_colours();
// Make the emulator's scroll region the console's text window.
void term_region_window();

