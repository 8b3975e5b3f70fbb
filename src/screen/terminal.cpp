// Stand-in until the emulator: received bytes shown with the console's put-character rules
// in the terminal area (rows 1..24).
#include "screen/terminal.h"

#include "platform/screen.h"

void term_putc(uint8_t c) { putch(c); }
void term_reset() {}
