// Start-up's check of the commands a settings file names (see settings_command_allowed).
#pragma once
#include <string>
#include <vector>

// The commands that would run this session and still need the user's word: the EXEC line of
// the current port (unless --line chose the line) and the printer command (unless --printer
// chose the printer, or it is the built-in lpr).
std::vector<std::string> commands_to_confirm();
// Asks about each in a Y/N pop-up that shows the command in full; Y allows it from now on
// (remembered), anything else refuses it for this run. Nothing to ask: nothing shown.
void confirm_settings_commands();
// Asks whether a transfer program found in a program directory that is not the user's own
// may run (the command shown whole); true for Y.
bool confirm_program(const char* command);
