// The online commands of the phone directory and the dialing engine.
#pragma once

int directory_command();    // Alt-D: a key the screen returned, to run next (0 if none)
int sort_command();         // Alt-O
int redial_command();       // Alt-G
int circular_command();     // Alt-6
int time_report_command();  // Alt-U
int log_note_command();     // Alt-0
