// The one-line input editor and its wrappers: text fields, numbers, yes-or-no answers.
#pragma once
#include <cstdint>

extern int16_t edit_allow_exit;
extern int16_t edit_exit_key;  // 0 Enter, 9 Tab, 27 Esc
extern uint8_t edit_mask_char;  // not 0: each character of the field is shown as this one
void edit_line(char* buf, int max_len, int pos);
// The same in a field of width cells that scrolls sideways to keep the cursor in view, for
// values longer than the room a window has for them (Linux paths, line devices). The text
// is assumed to be shown already, cut at width; after the edit the field shows its start.
void edit_line_view(char* buf, int max_len, int pos, int width);
bool edit_field_at(int x, int y, char* buf, int max_len, int pos);
bool edit_field(char* buf, int max_len, int pos);
bool edit_shown(char* buf, int max_len, int pos);
void edit_number(int16_t* value, int max_len);
// One key at the prompt of a "Which One?" menu, whose place (x, y) is cleared to the end of
// the line first: the item number chosen (a digit; with two_digits the digit starts a
// two-character number edited in place), 0 for a key that chooses nothing, -1 for Enter or
// Esc, which end the menu.
int which_one_key(int x, int y, bool two_digits);
int ask_yes_no();      // 'Y', 'N', 27, or 13 for an empty answer
int ask_key_yes_no();  // 'Y', 'N' or 27
