// The online file utilities: view a text file (Alt-V), copy (Alt-Y), delete (Alt-K), print
// (Alt-P), change directory (Alt-N), list a directory (Alt-L), dump the screen to $$SCREEN
// (Alt-2) and send a text file line by line (Alt-A, and the script command ASCII).
//
// They live in a folder of their own, above the screen, the terminal and the transfer layer
// whose pop-ups, emulator and abort check they use; the file and error helpers without a
// screen stay in dos/. Names typed here are Linux paths, found by the helpers' rules (exact,
// then ignoring case) and never upper-cased.
#pragma once
#include <cstdio>

#include "platform/fixed_text.h"

// The name typed at the last file prompt, and the text file that prompt opened (the caller
// reads it and closes it).
extern fixed_text<82> last_file_name;

// " Enter Filename: " until a file opens; nullptr when the user gave up (Esc, empty name).
// Without a '.' the extension is added; the name goes under dir unless dir is empty or the
// name holds a directory of its own.
FILE* prompt_text_file(const char* dir, const char* ext);

void cmd_view_text();
void cmd_copy_file();
void cmd_delete_file();
void cmd_print_text();
void cmd_change_dir();
void cmd_list_directory();
void cmd_screen_dump();
// With a name the file is opened at once (a failure ends quietly, as a script wants);
// without one the user is asked.
void ascii_send_file(const char* name);
