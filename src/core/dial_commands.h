// The online commands of the phone directory and the dialing engine, and the links that let
// the modem, the transfers and the settings reach the call's books and the log.
#pragma once

int directory_command();    // Alt-D: a key the screen returned, to run next (0 if none)
int sort_command();         // Alt-O
int redial_command();       // Alt-G
int circular_command();     // Alt-6
int time_report_command();  // Alt-U
int log_note_command();     // Alt-0

// Start-up: hang-up, carrier loss, the transfers' rating lines and the settings reach the
// dialing engine and the log through these.
void install_call_links();
