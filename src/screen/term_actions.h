// What the terminal emulator does, apart from how it reads the byte stream: the parser
// (screen/term_parser.h) splits received bytes into runs of text, control characters and
// complete escape sequences, and calls these actions for them. The actions draw through the
// console of platform/screen.h, echo to the printer and feed the capture; the answers to the
// host have their own file (term_answers.cpp). Only the emulator's own files include this.
#pragma once
#include <cstddef>
#include <cstdint>

#include "screen/terminal.h"

namespace term_act {

// The parameters of the sequence just collected: a missing one is 0; a count defaults to 1.
inline int param(int i) {
    return i < term_state.param_count && i < TERM_PARAMS ? term_state.params[i] : 0;
}
inline int count_param() { return term_state.params[0] ? term_state.params[0] : 1; }

// What a byte is outside a sequence, as bits, so one test per byte finds the end of a text
// run: never text as it is (controls, DEL, FFh), or text the line-drawing set replaces
// (60h..7Eh) while that set is in force.
enum : uint8_t { GLYPH_TEXT = 0, GLYPH_OTHER = 1, GLYPH_GRAPHIC = 2 };
struct glyph_table {
    uint8_t k[256] = {};
    constexpr glyph_table() {
        for (int c = 0; c < 256; ++c) k[c] = GLYPH_OTHER;
        for (int c = 0x20; c < 0xff; ++c) k[c] = GLYPH_TEXT;
        for (int c = 0x60; c <= 0x7e; ++c) k[c] = GLYPH_GRAPHIC;
        k[0x7f] = GLYPH_OTHER;
    }
};
inline constexpr glyph_table glyph_kinds;
inline constexpr const uint8_t* glyph_kind = glyph_kinds.k;
// The glyph bits that end a run of text now.
inline uint8_t text_stop() {
    const term_state_t& t = term_state;
    return GLYPH_OTHER | ((t.active_set ? t.graphics_g1 : t.graphics_g0) ? GLYPH_GRAPHIC : 0);
}

// Text: the leading run of p[0..n) that is shown as it is (no byte with a glyph bit in stop),
// each byte with the meaning it has alone (wrap at column 80, insert mode, printer echo,
// capture). Returns the bytes taken.
size_t text(const uint8_t* p, size_t n, uint8_t stop);
void put_char(uint8_t c);        // one byte of such text
void control(uint8_t c);         // 00h..1Fh outside an escape sequence
void printable(uint8_t c);       // one byte of text the long way (line drawing, DEL, FFh)
void show_monitored(uint8_t c);  // Alt-Z: a byte as it came, controls as ^X

// Cursor moves.
void cursor_vertical(int dy);
void cursor_horizontal(int dx);
void cursor_position(int row, int col);
void reverse_index();
void index_down();  // ESC D: down a line, the column kept
void next_line();   // ESC E: as a received LF
void save_cursor();
void restore_cursor();

// Editing.
void erase_display(int mode);
void erase_line(int mode);
void insert_lines(int n);
void delete_lines(int n);
void delete_chars(int n);

// Modes and state.
void select_graphic_rendition(const int16_t* p, int count);
void set_mode(int on);
void set_scroll_region();
void set_tab_stop();
void clear_tab_stops(int all);
void reset_terminal();  // ESC c
void media_copy();
void play_sequence();  // the collected characters as ANSI music

// An action that may have taken a while (it waited for the line, the speaker or the
// printer): term_write_some returns to its caller after the byte that ran it.
void took_time();

// The answers to the host (term_answers.cpp).
void device_status_report();
void send_attributes();
void ack_and_skip_disconnect();

}  // namespace term_act
