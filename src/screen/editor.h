// The one-line input editor and its wrappers: text fields, numbers, yes-or-no answers.
#pragma once
#include <cstdint>

extern int16_t edit_allow_exit;
extern int16_t edit_exit_key;  // 0 Enter, 9 Tab, 27 Esc
extern uint8_t edit_mask_char;  // not 0: each character of the field is shown as this one
void edit_line(char* buf, int max_len, int pos);
bool edit_field_at(int x, int y, char* buf, int max_len, int pos);
bool edit_field(char* buf, int max_len, int pos);
bool edit_shown(char* buf, int max_len, int pos);
void edit_number(int16_t* value, int max_len);
int ask_yes_no();      // 'Y', 'N', 27, or 13 for an empty answer
int ask_key_yes_no();  // 'Y', 'N' or 27
