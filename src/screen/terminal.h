// The terminal emulator: every received byte goes through term_putc.
#pragma once
#include <cstdint>

void term_putc(uint8_t c);
void term_reset();
