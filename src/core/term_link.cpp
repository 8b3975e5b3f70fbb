// Plain defaults for the links of term_link.h; the emulator and the window layer replace
// them with their own definitions.
#include "core/term_link.h"
#include "screen/terminal.h"

#include <cstring>

#include "config/settings.h"
#include "platform/screen.h"
#include "serial/driver.h"

#define VX_WEAK __attribute__((weak))

namespace {
struct default_modes {
    int16_t newline_mode = 0, cursor_key_mode = 0, keypad_mode = 0, printer_echo = 0;
    int16_t printer_lines = 0, origin_mode = 0, auto_wrap = 1;
    int region_top = 1, region_bottom = 24;
} modes;

uint8_t online_attr() { return uint8_t(((settings.BG & 7) << 4) | (settings.FG & 15)); }
}  // namespace

VX_WEAK int16_t term_newline_mode() { return modes.newline_mode; }
VX_WEAK int16_t term_cursor_key_mode() { return modes.cursor_key_mode; }
VX_WEAK int16_t term_keypad_mode() { return modes.keypad_mode; }
VX_WEAK int16_t term_vt100() { return settings_flags.vt100; }
VX_WEAK int16_t term_printer_echo() { return modes.printer_echo; }
VX_WEAK void term_set_newline_mode(int16_t on) { modes.newline_mode = on; }
VX_WEAK void term_set_keypad_mode(int16_t on) { modes.keypad_mode = on; }
VX_WEAK void term_set_cursor_key_mode(int16_t on) { modes.cursor_key_mode = on; }
VX_WEAK void term_set_vt100(int16_t on) { settings_flags.vt100 = on; }
VX_WEAK void term_set_printer_echo(int16_t on) {
    modes.printer_echo = on;
    modes.printer_lines = 0;
}
VX_WEAK void term_set_origin_mode(int16_t on) { modes.origin_mode = on; }
VX_WEAK void term_set_auto_wrap(int16_t on) { modes.auto_wrap = on; }
VX_WEAK void term_set_region(int top, int bottom) {
    modes.region_top = top;
    modes.region_bottom = bottom;
}

VX_WEAK void term_echo(uint8_t c) {
    putch(c);
    if (driver_capture_hook) driver_capture_hook(c);
}
VX_WEAK void term_select_colours() { textattr(online_attr()); }
VX_WEAK void term_region(int* top, int* bottom) {
    *top = modes.region_top;
    *bottom = modes.region_bottom;
}
VX_WEAK void term_region_window() { window(1, modes.region_top, 80, modes.region_bottom); }

