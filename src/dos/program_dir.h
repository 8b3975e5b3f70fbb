// The program directory: where VX.CNF, the phone directories and the program's own files
// are (VXPATH, the start directory, or the user's own one; start-up decides).
#pragma once
#include <climits>

#include "platform/fixed_text.h"

extern fixed_text<PATH_MAX> program_dir;
