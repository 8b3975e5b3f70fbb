// Small text routines every layer uses: blanks, bounded copies, paths joined with "/".
#pragma once

void pad_to(char* s, int len);  // pad with blanks to len and cut there
void strip_blanks(char* s);     // leading and trailing
void blank_controls(char* s);   // every character below 32 becomes a blank
void copy_bounded(char* dst, const char* src, int size);
void join_path(char* out, int size, const char* dir, const char* name);  // "%s/%s"
