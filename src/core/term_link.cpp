// The emulator's modes as the online command keys and the status line see them.
#include "core/term_link.h"

#include "config/settings.h"
#include "platform/screen.h"
#include "screen/terminal.h"

int16_t term_newline_mode() { return term_state.new_line_mode; }
int16_t term_cursor_key_mode() { return term_state.cursor_key_mode; }
int16_t term_keypad_mode() { return term_state.keypad_mode; }
// The dialect flag lives in settings_flags, not in term_state with the other modes, so
// term_set_vt100 changes a setting.
int16_t term_vt100() { return settings_flags.vt100; }
int16_t term_printer_echo() { return term_state.printer_echo; }
void term_set_newline_mode(int16_t on) { term_state.new_line_mode = on; }
void term_set_keypad_mode(int16_t on) { term_state.keypad_mode = on; }
void term_set_cursor_key_mode(int16_t on) { term_state.cursor_key_mode = on; }
void term_set_vt100(int16_t on) { settings_flags.vt100 = on; }
void term_set_printer_echo(int16_t on) { term_printer_echo(on); }
void term_set_origin_mode(int16_t on) { term_state.origin_mode = on; }
void term_set_auto_wrap(int16_t on) { term_state.auto_wrap = on; }

// Both rows belong to the region, so 5 and 10 give region_rows 6. The caller must pass top no
// greater than bottom.
void term_set_region(int top, int bottom) {
    term_state.region_top = int16_t(top);
    term_state.region_bottom = int16_t(bottom);
    term_state.region_rows = int16_t(bottom - top + 1);
    term_state.region_guard = 0;
}

void term_echo(uint8_t c) { term_out(c); }

void term_select_colours() {
    // Bits 0 to 3 and bit 7 come from fg, bits 4 to 6 from bg: fg 7 on bg 1 gives 0x17.
    textattr(uint8_t((term_state.fg & 0x8f) | ((term_state.bg & 7) << 4)));
}

void term_region_window() {
    // The position is read before window() and restored in absolute coordinates, so changing the
    // window leaves the cursor where it was.
    int x = cursor_col(), y = cursor_row();
    window(1, term_state.region_top, SCREEN_COLS, term_state.region_bottom);
    cursor_move_abs(x, y);
}
