// The terminal emulator: every received byte goes through term_putc.
#pragma once
#include <cstdint>

void term_putc(uint8_t c);
void term_reset();

// The terminal's scrolling region (rows, inclusive): the text window once the last pop-up
// closes. The emulator owns it; until it exports its own, a weak default gives 1..24.
void term_region(int* top, int* bottom);
