// The log file VX.LOG: a dated line for every connection, disconnection, transferred file and
// note, written while the setting LG is on. Other components decide what to write; this one
// owns the file, its line form and the printer copy.
#pragma once
#include <cstdint>

#include "dos/files.h"

extern int16_t log_active;      // the file is open and entries are written
extern file_handle log_file;    // open for reading and writing, at its end
extern int16_t log_to_printer;  // each entry is printed too (command line)

void log_begin();  // opens (creating with its LOG STARTED line) when LG is on
void log_end();
void log_line(const char* text);  // one entry; nothing while the log is closed
void log_note_prompt();           // Alt-0: notes typed by the user

// The entry as written: the first five characters of date and clock, the text with every
// control character made a blank, CR LF. out holds at least 16 + strlen(text) bytes.
void log_entry_format(const char* date, const char* clock, const char* text, char* out, int size);
// The log's path: LO "/" "VX.LOG".
void log_path(char* out, int size);
