// The modem's answers as the dialing reads them: one response line, the entry of the
// result-code table it matches, and what a CONNECT does to the line.
#pragma once
#include <cstdint>

// Reads one response line and returns its entry number (0..18), RESULT_EMPTY or RESULT_NONE.
// With column not 0 the response is shown at (column, row) of the current window.
int read_result(int column, int row);
// True when the response line equals one of the entry's alternatives.
bool result_matches(const char* entry, const char* line);
// The CONNECT action: connect speed, the port speed it implies (FD), set_line, speed text.
void note_connect(int32_t speed, const char* suffix);
