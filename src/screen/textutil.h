// Small text routines every dialog uses, and the speeds as they are typed and shown.
#pragma once
#include <cstdint>

void pad_to(char* s, int len);  // pad with blanks to len and cut there
void strip_blanks(char* s);     // leading and trailing
void blank_controls(char* s);   // every character below 32 becomes a blank
void copy_bounded(char* dst, const char* src, int size);
void join_path(char* out, int size, const char* dir, const char* name);  // "%s/%s"
void speed_text5(int32_t speed, char out[6]);                            // "%5ld" or "115k "
int32_t normalize_typed_speed(int32_t speed);  // 19, 38, 115 ...; else settings.BA
int32_t cap_speed(int32_t speed);              // at most settings.MB
