// The terminal emulator. Text goes through the console of platform/screen.h (its window is the
// scroll region, or the whole 24-row terminal area while the cursor sits below the region);
// the operations on one row (insert and delete character) write the cells directly.
#include "screen/terminal.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "dos/files.h"
#include "platform/printer.h"
#include "platform/screen.h"
#include "screen/statusline.h"
#include "screen/term_actions.h"
#include "screen/sound.h"
#include "serial/driver.h"

term_state_t term_state;
int16_t monitor_mode = 0;
int16_t skip_disconnect = 0;
fixed_text<160> printer_override;

bool printer_names_command(const char* pt) {
    return pt[0] != '>' && pt[0] != 0 && std::strcmp(pt, "lpr") != 0;
}

// A printer command from a settings file the user has not confirmed is never run: printing
// goes nowhere (the user was asked at start-up and said no).
const char* printer_target() {
    if (!printer_override.empty()) return printer_override.c_str();
    const char* pt = settings.PT.c_str();
    if (printer_names_command(pt) && !settings_command_allowed(pt)) return ">/dev/null";
    return pt;
}

namespace {

term_state_t& term = term_state;

// VT-100 special graphics, 60h..7Eh, as PC characters.
constexpr uint8_t line_drawing[31] = {
    0x04, 0xB1, 0x62, 0x63, 0x64, 0x65, 0x66, 0xF1, 0x68, 0x69, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4,
    0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0xD8, 0x9C, 0xFA};

// ANSI colours (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr int ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t attr_of(int fg, int bg) { return uint8_t((fg & 0x8f) | ((bg & 7) << 4)); }
uint8_t online_attr() { return attr_of(settings.FG, settings.BG); }
void apply_colours() { textattr(attr_of(term.fg, term.bg)); }
bool vt100() { return settings_flags.vt100 != 0; }
// Erasing and inserted lines use the online colours in VT-100 mode, the current ones in ANSI.
uint8_t erase_attr() { return vt100() ? online_attr() : current_attr(); }

using term_act::count_param;
using term_act::param;

// The console's window() homes the cursor; switching between the region and the full area
// must not.
void set_window_keep_cursor(int top, int bottom) {
    int x = cursor_col(), y = cursor_row();
    window(1, top, SCREEN_COLS, bottom);
    cursor_move_abs(x, y);
}
void use_region_window() {
    text_info ti;
    gettextinfo(&ti);
    if (ti.left != 1 || ti.right != SCREEN_COLS || ti.top != term.region_top ||
        ti.bottom != term.region_bottom)
        set_window_keep_cursor(term.region_top, term.region_bottom);
    term.region_guard = 0;
}
void use_full_window() { set_window_keep_cursor(1, TERM_ROWS); }

// With a region smaller than the terminal area, a cursor below the region writes (and scrolls)
// in the full 24-row window; back inside, the region window returns.
void region_guard() {
    if (cursor_row() > term.region_bottom) {
        if (!term.region_guard) use_full_window();
        term.region_guard = 1;
    } else if (term.region_guard) {
        use_region_window();
    }
}

// Printing stops; text the host meant for the printer alone is shown again.
void printer_down() {
    report_cannot("reach the printer");
    term.printer_echo = 0;
    term.screen_output = 1;
    printer_end_job();
    status_redraw_all();
}

void print_char(uint8_t c) {
    if (printer_putc(printer_target(), c) != 0) return printer_down();
    if (c == '\n' && settings.PG.first() == 'T' && settings.LP > 0 &&
        ++term.printer_lines >= settings.LP) {
        term.printer_lines = 0;
        if (printer_putc(printer_target(), '\f') != 0) printer_down();
    }
}

// The printer and the capture get what the screen gets.
inline void echo_and_capture(uint8_t c) {
    if (term.printer_echo) print_char(c);
    if (line_seams.capture) line_seams.capture(c);
}

// The window and cursor as last seen, valid while screen_generation has not moved: every
// console call that moves the cursor or changes the window bumps it. Plain text then costs a
// cell write and one cursor update per character.
struct console_view {
    uint32_t generation = ~0u;
    int x = 1, y = 1, right = SCREEN_COLS;
    uint8_t* cell = video_mem;  // at x, y
};
console_view view;
// The terminal's own cursor moves keep the view valid.
void view_moved(int x, int y, int right) {
    view.x = x, view.y = y, view.right = right;
    view.cell = video_mem + video_offset(x, y);
    view.generation = screen_generation;
}

// A relative move keeps the view only without a scroll region: with one, the next character
// takes the long way, which also picks the window for a cursor below the region.
void keep_view(int x, int y, int right) {
    if (term.region_bottom == TERM_ROWS) view_moved(x, y, right);
}

// Blank cells come from a row kept ready in the last attribute used.
void fill_cells(int row, int from, int to, uint8_t attr) {
    static uint8_t blank[SCREEN_COLS * 2];
    static int blank_attr = -1;
    if (row < 1 || row > SCREEN_ROWS) return;
    if (from < 1) from = 1;
    if (to > SCREEN_COLS) to = SCREEN_COLS;
    if (from > to) return;
    if (blank_attr != attr) {
        for (int i = 0; i < SCREEN_COLS; ++i) blank[2 * i] = ' ', blank[2 * i + 1] = attr;
        blank_attr = attr;
    }
    std::memcpy(video_mem + video_offset(from, row), blank, size_t(to - from + 1) * 2);
    bool valid = view.generation == screen_generation;  // erasing does not move the cursor
    ++screen_generation;
    if (valid) view.generation = screen_generation;
}

// --- characters ---

// Column 80: the character is written without moving the cursor (so the last cell never
// scrolls); with auto-wrap the cursor then goes to the next line and one CR or LF is owed.
void put_last_column(uint8_t c) {
    if (term.screen_output) {
        if (term.region_bottom < TERM_ROWS) region_guard();
        cell_write(cursor_col(), cursor_row(), c, current_attr());
    }
    echo_and_capture(c);
    if (term.auto_wrap) {
        term.wrap_pending = 1;
        term_newline(1);
    }
}

void insert_char(uint8_t c) {
    if (term.screen_output) {
        int x = cursor_col(), y = cursor_row();
        uint8_t* row = video_mem + video_offset(1, y);
        std::memmove(row + x * 2, row + (x - 1) * 2, size_t(SCREEN_COLS - x) * 2);
        row[(x - 1) * 2] = c;
        row[(x - 1) * 2 + 1] = current_attr();
        cursor_move_abs(x < SCREEN_COLS ? x + 1 : x, y);
    }
    echo_and_capture(c);
}

// A newline in a window as wide as the screen, as the console would do it, with the rows
// moved in one block.
bool scroll_fast(int cr, uint8_t attr) {
    text_info ti;
    gettextinfo(&ti);
    if (ti.left != 1 || ti.right != SCREEN_COLS) return false;
    int x = cr ? 1 : ti.curx, y = ti.top + ti.cury - 1;
    if (y >= ti.bottom) {
        y = ti.bottom;
        std::memmove(video_mem + video_offset(1, ti.top), video_mem + video_offset(1, ti.top + 1),
                     size_t(ti.bottom - ti.top) * SCREEN_COLS * 2);
        fill_cells(y, 1, SCREEN_COLS, attr);
    } else {
        ++y;
    }
    cursor_move_abs(x, y);
    view_moved(x, y, SCREEN_COLS);
    if (line_seams.capture) {
        if (cr) line_seams.capture('\r');
        line_seams.capture('\n');
    }
    return true;
}

// One character the long way: line drawing, DEL and FFh, insert mode, the right edge, a
// scroll region, the printer, or a console someone else has moved.
void put_printable(uint8_t c) {
    term.wrap_pending = 0;
    if (c == 0x7f) return;
    if (c == 0xff) c = ' ';
    if (c >= 0x60 && c <= 0x7e && (term.active_set ? term.graphics_g1 : term.graphics_g0))
        c = line_drawing[c - 0x60];
    if (term.insert_mode) return insert_char(c);
    if (view.generation != screen_generation) {
        text_info ti;
        gettextinfo(&ti);
        view_moved(ti.left + ti.curx - 1, ti.top + ti.cury - 1, ti.right);
    }
    if (view.x >= view.right) return put_last_column(c);
    if (!term.screen_output || term.region_bottom < TERM_ROWS) return term_out(c);
    view.cell[0] = c;
    view.cell[1] = current_attr();
    view.cell += 2;
    cursor_move_abs(++view.x, view.y);
    view.generation = screen_generation;
    echo_and_capture(c);
}

void tab() {
    term.wrap_pending = 0;
    int col = wherex();
    if (col < 0) col = 0;
    // The spaces a tab stands for go to the capture and the printer, not the screen.
    while (col < TERM_TAB_SENTINEL) {
        ++col;
        echo_and_capture(' ');
        if (term.tab_stops[col]) break;
    }
    if (col >= TERM_TAB_SENTINEL) return term_newline(1);
    text_info ti;
    gettextinfo(&ti);
    if (ti.left + col - 1 <= ti.right) cursor_move_abs(ti.left + col - 1, cursor_row());
}

void form_feed() {
    term.wrap_pending = 0;
    if (term.screen_output) clrscr();
    if (term.printer_echo) {
        term.printer_lines = 0;
        if (printer_putc(printer_target(), '\f') != 0) printer_down();
    }
    if (line_seams.capture) line_seams.capture('\f');
}

void carriage_return() {
    if (!term.screen_output || term.region_bottom < TERM_ROWS || term.printer_echo)
        return term_out('\r');
    text_info ti;
    gettextinfo(&ti);
    int y = ti.top + ti.cury - 1;
    if (y > ti.bottom) return term_out('\r');  // the console would scroll here
    cursor_move_abs(ti.left, y);
    view_moved(ti.left, y, ti.right);
    if (line_seams.capture) line_seams.capture('\r');
}

}  // namespace

// ESC never comes here: the parser starts its sequence.
void term_act::control(uint8_t c) {
    switch (c) {
        case 0x00:
        case 0x11:
        case 0x13:
        case 0x1a:
            term.wrap_pending = 0;
            return;
        case 0x07:
            bell();
            took_time();
            return;
        case 0x09:
            return tab();
        case 0x0a:
        case 0x0b:
            if (term.wrap_pending) {
                term.wrap_pending = 0;
                return;
            }
            return term_newline(term.new_line_mode);
        case 0x0c:
            return form_feed();
        case 0x0d:
            carriage_return();
            if (!term.auto_linefeed) return;
            if (term.wrap_pending)
                term.wrap_pending = 0;
            else
                term_newline(0);
            return;
        case 0x0e:
            term.active_set = 1;
            term.wrap_pending = 0;
            return;
        case 0x0f:
            term.active_set = 0;
            term.wrap_pending = 0;
            return;
        default:
            term.wrap_pending = 0;
            term_out(c);
    }
}

namespace {

// escape, insert_mode, printer_echo and screen_output as one little-endian word: text may take
// the short way only with the first three 0 and the screen on.
static_assert(std::endian::native == std::endian::little);
static_assert(offsetof(term_state_t, insert_mode) == offsetof(term_state_t, escape) + 2 &&
              offsetof(term_state_t, printer_echo) == offsetof(term_state_t, escape) + 4 &&
              offsetof(term_state_t, screen_output) == offsetof(term_state_t, escape) + 6);
constexpr uint64_t TEXT_MODES_PLAIN = uint64_t(1) << 48;
inline uint64_t text_modes() {
    uint64_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(&term) + offsetof(term_state_t, escape),
                sizeof w);
    return w;
}

}  // namespace

// settings_apply's word to the emulator: the region is the whole screen again and the wrap
// modes are the settings'.
void term_settings_changed() {
    term.region_top = 1, term.region_bottom = TERM_ROWS, term.region_rows = TERM_ROWS;
    term.region_guard = 0;
    term.origin_mode = 0;
    term.auto_wrap = settings_flags.auto_wrap;
    term.auto_linefeed = settings_flags.auto_linefeed;
}

namespace term_act {

void printable(uint8_t c) { put_printable(c); }

// Plain text on the plain screen, the bulk of what arrives, goes in spans: the cells up to the
// window's right edge written at once, the cursor moved once, the capture fed each byte. The
// character at the right edge, insert mode, the printer, hidden screen output and a console
// someone else has moved take the long way one character at a time. Away from the right edge
// a character is written the same inside or below the region, so the region needs no look.
void put_char(uint8_t c) {
    if (text_modes() != TEXT_MODES_PLAIN || view.generation != screen_generation ||
        view.x >= view.right)
        return put_printable(c);
    const uint8_t attr = current_attr();  // first, so the cell pointer need not be kept
    term.wrap_pending = 0;
    view.cell[0] = c;
    view.cell[1] = attr;
    view.cell += 2;
    // The move bumps the generation once; should it ever bump more, the next character only
    // looks at the console again.
    view.generation = screen_generation + 1;
    // Without a capture the move is the last call, made as a jump. The capture comes after
    // the move: whatever it shows (a full disk) finds the cursor moved on.
    if (!line_seams.capture) return cursor_move_abs(++view.x, view.y);
    cursor_move_abs(++view.x, view.y);
    line_seams.capture(c);
}

size_t text(const uint8_t* p, size_t n, uint8_t stop) {
    size_t done = 0;
    while (done < n && !(glyph_kind[p[done]] & stop)) {
        if (text_modes() != TEXT_MODES_PLAIN || view.generation != screen_generation ||
            view.x >= view.right) {
            put_printable(p[done++]);
            continue;
        }
        const uint8_t* run = p + done;
        size_t room = size_t(view.right - view.x);
        if (room > n - done) room = n - done;
        const uint16_t attr = uint16_t(current_attr() << 8);
        uint8_t* cell = view.cell;
        size_t k = 0;
        for (; k < room; ++k) {
            const uint8_t c = run[k];
            if (glyph_kind[c] & stop) break;
            const uint16_t v = uint16_t(attr | c);
            std::memcpy(cell + 2 * k, &v, 2);
        }
        term.wrap_pending = 0;
        view.cell += 2 * k;
        view.x += int(k);
        cursor_move_abs(view.x, view.y);
        view.generation = screen_generation;
        done += k;
        // The capture comes after the move: whatever it shows (a full disk) finds the cursor
        // moved on, and the next span looks at the console again.
        if (line_seams.capture)
            for (size_t i = 0; i < k; ++i) line_seams.capture(run[i]);
    }
    return done;
}

[[gnu::noinline]] void show_monitored(uint8_t c) {
    if (c == 0xff) return term_out(' ');
    if (c < 0x20) {
        term_out('^');
        return term_out(uint8_t(c + 0x40));
    }
    term_out(c);
}
// --- commands ---

// Relative moves stop at the edges, as on every terminal (a host that moves far down and
// right and asks for the position learns the screen's size that way). Up and down stop at
// the region's margins when they start inside them, else at the terminal area's edges.
void cursor_vertical(int dy) {
    text_info ti;
    gettextinfo(&ti);
    int x = cursor_col(), y = cursor_row();
    if (dy < 0) {
        int limit = y >= term.region_top ? term.region_top : 1;
        y = y + dy < limit ? limit : y + dy;
    } else {
        int limit = y <= term.region_bottom ? term.region_bottom : TERM_ROWS;
        y = y + dy > limit ? limit : y + dy;
    }
    cursor_move_abs(x, y);
    keep_view(x, y, ti.right);
}

void cursor_horizontal(int dx) {
    text_info ti;
    gettextinfo(&ti);
    int x = cursor_col() + dx, y = cursor_row();
    x = x < ti.left ? ti.left : x > ti.right ? ti.right : x;
    cursor_move_abs(x, y);
    keep_view(x, y, ti.right);
}

// Origin mode off addresses the whole terminal area, on the region; either way the region
// stays the window. Positions past the edges stop at them.
void cursor_position(int row, int col) {
    if (row == 0) row = 1;
    if (row > TERM_ROWS) row = TERM_ROWS;
    if (col == 0) col = 1;
    if (col > SCREEN_COLS) col = SCREEN_COLS;
    use_region_window();
    if (term.origin_mode) {
        if (row > term.region_rows) row = term.region_rows;
        row += term.region_top - 1;
    }
    cursor_move_abs(col, row);
    view_moved(col, row, SCREEN_COLS);
}
void cursor_home() { cursor_position(1, 1); }

void reverse_index() {
    text_info ti;
    gettextinfo(&ti);
    if (cursor_row() == ti.top)
        scroll_rect(ti.left, ti.top, ti.right, ti.bottom, -1, erase_attr());
    else if (cursor_row() > 1)
        cursor_move_abs(cursor_col(), cursor_row() - 1);
}

// n > 0 inserts lines at the cursor row, n < 0 deletes them; rows outside the window are
// never touched.
void insert_delete_lines(int n, uint8_t attr) {
    text_info ti;
    gettextinfo(&ti);
    int row = cursor_row();
    if (row < ti.top || row > ti.bottom) return;
    scroll_rect(ti.left, row, ti.right, ti.bottom, -n, attr);
}

void insert_lines(int n) { insert_delete_lines(n, online_attr()); }
void delete_lines(int n) { insert_delete_lines(-n, current_attr()); }

void index_down() { term_newline(0); }
void next_line() { control('\n'); }

void set_tab_stop() { term.tab_stops[wherex() >= 1 && wherex() <= SCREEN_COLS ? wherex() : 0] = 1; }

void clear_tab_stops(int all) {
    if (!all) {
        int x = wherex();
        if (x >= 1 && x <= SCREEN_COLS) term.tab_stops[x] = 0;
    } else {
        for (int x = 1; x <= SCREEN_COLS; ++x) term.tab_stops[x] = 0;
    }
}

void reset_terminal() {
    term_reset();
    use_region_window();
    clrscr();
}

void delete_chars(int n) {
    int x = cursor_col(), y = cursor_row();
    int left = SCREEN_COLS - x + 1;
    if (n > left) n = left;
    uint8_t* row = video_mem + video_offset(1, y);
    std::memmove(row + (x - 1) * 2, row + (x - 1 + n) * 2, size_t(left - n) * 2);
    for (int c = SCREEN_COLS - n + 1; c <= SCREEN_COLS; ++c) row[(c - 1) * 2] = ' ';
    ++screen_generation;
}

void erase_display(int mode) {
    int top = term.origin_mode ? term.region_top : 1;
    int bottom = term.origin_mode ? term.region_bottom : TERM_ROWS;
    int x = cursor_col(), y = cursor_row();
    uint8_t a = erase_attr();
    auto row_in = [&](int r) { return r >= top && r <= bottom; };
    switch (mode) {
        case 0:
            if (row_in(y)) fill_cells(y, x, SCREEN_COLS, a);
            for (int r = y + 1 < top ? top : y + 1; r <= bottom; ++r)
                fill_cells(r, 1, SCREEN_COLS, a);
            break;
        case 1:
            for (int r = top; r < y && r <= bottom; ++r) fill_cells(r, 1, SCREEN_COLS, a);
            if (row_in(y)) fill_cells(y, 1, x, a);
            break;
        case 2:
            for (int r = top; r <= bottom; ++r) fill_cells(r, 1, SCREEN_COLS, a);
            x = 1, y = top;
            break;
        default:
            return;
    }
    cursor_move_abs(x, y);
    use_region_window();
}

void erase_line(int mode) {
    text_info ti;
    gettextinfo(&ti);
    int x = ti.left + ti.curx - 1, y = ti.top + ti.cury - 1;
    uint8_t a = erase_attr();
    if (mode == 0) fill_cells(y, x, ti.right, a);
    if (mode == 1) fill_cells(y, ti.left, x, a);
    if (mode == 2) fill_cells(y, ti.left, ti.right, a);
}

void rebuild_colour_map() {
    for (int k = 0; k < 8; ++k) term.colour_map[k] = int16_t(k + term.bold_add + term.blink_add);
    term.fg = int16_t(term.fg % 8 + term.bold_add + term.blink_add);
}

void select_graphic_rendition(const int16_t* p, int count) {
    if (count > TERM_PARAMS) count = TERM_PARAMS;
    for (int i = 0; i < count; ++i) {
        int v = p[i];
        if (v == 0) {
            term.bold_add = term.blink_add = 0;
            rebuild_colour_map();
            term.fg = settings.FG, term.bg = settings.BG;
        } else if (v == 1) {
            term.bold_add = 8;
            rebuild_colour_map();
        } else if (v == 4) {
            term.fg = 1;  // underline shows as blue
        } else if (v == 5) {
            term.blink_add = 0x80;
            rebuild_colour_map();
        } else if (v == 7) {
            term.fg = settings.BG, term.bg = settings.FG;
        } else if (v == 8) {
            term.fg = term.bg;
        } else if (v >= 30 && v <= 37) {
            term.fg = term.colour_map[ansi_to_pc[v - 30]];
        } else if (v >= 40 && v <= 47) {
            term.bg = int16_t(ansi_to_pc[v - 40]);
        }
    }
    apply_colours();
}

void set_mode(int on) {
    int mode = count_param();
    if (mode == 1) term.cursor_key_mode = int16_t(on ? term.keypad_mode == 1 : 0);
    if (mode == 4 && term.seq[0] == '4') term.insert_mode = int16_t(on);
    if (mode == 6) {
        term.origin_mode = int16_t(on);
        cursor_home();
    }
    if (mode == 7) term.auto_wrap = int16_t(on);
    if (mode == 20) term.new_line_mode = int16_t(on);
}

void set_scroll_region() {
    int top = param(0) ? param(0) : 1;
    int bottom = param(1);
    if (bottom > TERM_ROWS) bottom = TERM_ROWS;
    // Checked after the limit, so a region never has fewer than three rows or starts below 22.
    if (bottom < top + 2) return;
    term.region_top = int16_t(top);
    term.region_bottom = int16_t(bottom);
    term.region_rows = int16_t(bottom - top + 1);
    use_region_window();
    cursor_home();
}

void save_cursor() {
    term.saved.col = int16_t(wherex());
    term.saved.row = int16_t(wherey());
    term.saved.shape = uint8_t(get_cursor_shape());
    term.saved.fg = term.fg, term.saved.bg = term.bg;
}

void restore_cursor() {
    term.fg = term.saved.fg < 0 ? settings.FG : term.saved.fg;
    term.bg = term.saved.bg < 0 ? settings.BG : term.saved.bg;
    apply_colours();
    gotoxy(term.saved.col, term.saved.row);
    set_cursor_shape(cursor_shape(term.saved.shape));
}

void print_screen() {
    const char* target = printer_target();
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        uint8_t line[SCREEN_COLS + 2];
        int n = 0;
        for (int c = 1; c <= SCREEN_COLS; ++c) line[n++] = cell_read(c, r).ch;
        while (n > 0 && line[n - 1] == ' ') --n;  // the blanks at the end of a row mean nothing
        line[n++] = '\r';
        line[n++] = '\n';
        if (printer_write(target, line, size_t(n)) != 0) return printer_down();
    }
    if (printer_putc(target, '\f') != 0) return printer_down();
    if (!term.printer_echo) printer_end_job_when_quiet();
}

// Printing the host switches: the job it ends goes once the printer has been quiet a while.
void host_printer_echo(int on) {
    term.printer_echo = int16_t(on != 0);
    term.printer_lines = 0;
    status_redraw_all();
    if (!on) printer_end_job_when_quiet();
}

void media_copy() {
    const char* s = reinterpret_cast<const char*>(term.seq);
    if (!std::strcmp(s, "?5")) host_printer_echo(1);
    if (!std::strcmp(s, "?4")) host_printer_echo(0);
    if (!std::strcmp(s, "5")) {
        term.screen_output = 0;
        host_printer_echo(1);
    }
    if (!std::strcmp(s, "4")) {
        term.screen_output = 1;
        host_printer_echo(0);
    }
    if (param(0) == 0) print_screen();
    took_time();
}

void play_sequence() {
    term.seq[term.seq_len++] = ' ';
    term.seq[term.seq_len] = 0;
    music_play(reinterpret_cast<const char*>(term.seq), term.music);
    took_time();
}

}  // namespace term_act

void term_out(uint8_t c) {
    if (term.screen_output) {
        if (term.region_bottom < TERM_ROWS) region_guard();
        putch(c);
    }
    echo_and_capture(c);
}

// The column is kept: only a CR sent first brings the cursor to column 1.
void term_newline(int cr) {
    uint8_t keep = current_attr();
    uint8_t a = vt100() ? online_attr() : keep;
    if (term.screen_output && term.region_bottom == TERM_ROWS && !term.printer_echo &&
        scroll_fast(cr, a))
        return;
    textattr(a);
    if (cr) term_out('\r');
    int col = cursor_col();
    term_out('\n');
    textattr(keep);
    if (col > 1 && term.screen_output) cursor_move_abs(col, cursor_row());
}

void term_reset() {
    term.origin_mode = term.region_guard = term.insert_mode = term.wrap_pending = 0;
    term.keypad_mode = term.cursor_key_mode = term.graphics_g0 = term.graphics_g1 = 0;
    if (term.printer_echo) printer_end_job();
    term.printer_echo = 0;
    term.escape = 0;
    term.new_line_mode = 0;
    term.auto_wrap = 1;
    term.screen_output = 1;
    term.bold_add = term.blink_add = 0;
    term.active_set = 0;
    term.auto_linefeed = settings.LF.first() == 'T';
    if (settings.AW.first() == 'F') term.auto_wrap = 0;
    term.region_top = 1, term.region_bottom = TERM_ROWS, term.region_rows = TERM_ROWS;
    std::memset(term.tab_stops, 0, sizeof term.tab_stops);
    for (int c = 9; c <= TERM_TAB_SENTINEL; c += 8) term.tab_stops[c] = 1;
    term.tab_stops[0] = 1;
    term.seq_len = 0;
    term.seq[0] = 0;
    term.intermediate = ' ';
    term.param_count = 1;
    term.params[0] = 0;
    term.fg = settings.FG, term.bg = settings.BG;
    for (int k = 0; k < 8; ++k) term.colour_map[k] = int16_t(k);
    apply_colours();
}

void term_region(int* top, int* bottom) {
    *top = term.region_top;
    *bottom = term.region_bottom;
}

void term_printer_tick() {
    if (printer_tick() != 0) report_cannot("reach the printer");
}

void term_printer_echo(int on) {
    term.printer_echo = int16_t(on != 0);
    term.printer_lines = 0;
    status_redraw_all();
    if (!on && printer_end_job() != 0) report_cannot("reach the printer");
}
