// The online side of scripts: the Execute Script command and the links the script runner
// uses to reach the main loop, the online keys and the terminal's switches.
#pragma once

int script_command_key();  // Alt-3: the dialed entry's script, else the name asked for
void run_script_here(const char* name);  // a script from the command line or Alt-3
void install_script_links();
