// Running other programs with the line kept up: the shell (Alt-1), "Execute DOS Command"
// (Alt-=), the scripts' SHELL and SPAWN, and door programs (Shift-F11), which replace this
// program by the door loader until it starts the program again.
#pragma once
#include <string>
#include <vector>

#include "dos/doordata.h"

// The program named by a script's SPAWN and its arguments (at most ten; an empty one ends the
// list), run by dos_run(".spawn").
extern std::vector<std::string> spawn_args;

// Runs command through the user's shell and waits; "" is an interactive shell, ".spawn" the
// SPAWN program. Returns the command's exit status, -1 when it could not be run (said so).
int dos_run(const char* command);
// Alt-=: asks for a command line and runs it.
void execute_dos_command();
// Shift-F11 (mode 0 asks for the child's name) and external programs run door-style (mode 4,
// with their command line). Returns only when the loader could not be started or the user
// gave up: the program and the line are as they were.
int door_run(int mode, const char* command);

// The door data of this run: what VXDOOR.DAT held when the program came back, and the fields
// that nothing else owns, carried unchanged into the next door run.
extern door_data door_state;
// Start-up after a door: reads VXDOOR.DAT into the program state; 0 when read completely.
int door_data_read();
// The line the door loader gives back (the environment's handover): a built-in modem comes
// back with the state it left in VXMODEM.DAT. 0 when the line is open.
int door_line_adopt(const std::string& handover, std::string& why);
// ... and carries on where the door run stopped (the directory it was started from).
void door_return_finish();
// The line handed over by the program that ran before this one (the door loader's parent),
// as the environment carries it; "" when none.
constexpr const char* LINE_HANDOVER_ENV = "VXCOMM_LINE";
constexpr const char* DOOR_DATA_ENV = "VXDOOR_DAT";
// Set by the door loader when it left VXDOOR.IN, what the far end sent during the door that
// the door did not read, for the program it starts again.
constexpr const char* DOOR_INPUT_ENV = "VXCOMM_LINE_IN";
