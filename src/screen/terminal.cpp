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
#include "screen/windows.h"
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

term_state_t& T = term_state;

// VT-100 special graphics, 60h..7Eh, as PC characters.
constexpr uint8_t line_drawing[31] = {
    0x04, 0xB1, 0x62, 0x63, 0x64, 0x65, 0x66, 0xF1, 0x68, 0x69, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4,
    0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0xD8, 0x9C, 0xFA};

// ANSI colours (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr int ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t attr_of(int fg, int bg) { return uint8_t((fg & 0x8f) | ((bg & 7) << 4)); }
uint8_t online_attr() { return attr_of(settings.FG, settings.BG); }
void apply_colours() { textattr(attr_of(T.fg, T.bg)); }
bool vt100() { return settings_flags.vt100 != 0; }
// Erasing and inserted lines use the online colours in VT-100 mode, the current ones in ANSI.
uint8_t erase_attr() { return vt100() ? online_attr() : current_attr(); }

int param(int i) { return i < T.param_count && i < TERM_PARAMS ? T.params[i] : 0; }
int count_param() { return T.params[0] ? T.params[0] : 1; }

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
    if (ti.left != 1 || ti.right != SCREEN_COLS || ti.top != T.region_top ||
        ti.bottom != T.region_bottom)
        set_window_keep_cursor(T.region_top, T.region_bottom);
    T.region_guard = 0;
}
void use_full_window() { set_window_keep_cursor(1, TERM_ROWS); }

// With a region smaller than the terminal area, a cursor below the region writes (and scrolls)
// in the full 24-row window; back inside, the region window returns.
void region_guard() {
    if (cursor_row() > T.region_bottom) {
        if (!T.region_guard) use_full_window();
        T.region_guard = 1;
    } else if (T.region_guard) {
        use_region_window();
    }
}

// Printing stops; text the host meant for the printer alone is shown again.
void printer_down() {
    report_cannot("reach the printer");
    T.printer_echo = 0;
    T.screen_output = 1;
    printer_end_job();
    status_redraw = 15;
}

void print_char(uint8_t c) {
    if (printer_putc(printer_target(), c) != 0) return printer_down();
    if (c == '\n' && settings.PG.first() == 'T' && settings.LP > 0 &&
        ++T.printer_lines >= settings.LP) {
        T.printer_lines = 0;
        if (printer_putc(printer_target(), '\f') != 0) printer_down();
    }
}

// The printer and the capture get what the screen gets.
inline void echo_and_capture(uint8_t c) {
    if (T.printer_echo) print_char(c);
    if (driver_capture_hook) driver_capture_hook(c);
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
    if (T.region_bottom == TERM_ROWS) view_moved(x, y, right);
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
    if (T.screen_output) {
        if (T.region_bottom < TERM_ROWS) region_guard();
        cell_write(cursor_col(), cursor_row(), c, current_attr());
    }
    echo_and_capture(c);
    if (T.auto_wrap) {
        T.wrap_pending = 1;
        term_newline(1);
    }
}

void insert_char(uint8_t c) {
    if (T.screen_output) {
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
    if (driver_capture_hook) {
        if (cr) driver_capture_hook('\r');
        driver_capture_hook('\n');
    }
    return true;
}

// The slow paths stay out of line, so the short way of term_putc needs no stack frame.
[[gnu::noinline]] void put_printable(uint8_t c) {
    T.wrap_pending = 0;
    if (c == 0x7f) return;
    if (c == 0xff) c = ' ';
    if (c >= 0x60 && c <= 0x7e && (T.active_set ? T.graphics_g1 : T.graphics_g0))
        c = line_drawing[c - 0x60];
    if (T.insert_mode) return insert_char(c);
    if (view.generation != screen_generation) {
        text_info ti;
        gettextinfo(&ti);
        view_moved(ti.left + ti.curx - 1, ti.top + ti.cury - 1, ti.right);
    }
    if (view.x >= view.right) return put_last_column(c);
    if (!T.screen_output || T.region_bottom < TERM_ROWS) return term_out(c);
    view.cell[0] = c;
    view.cell[1] = current_attr();
    view.cell += 2;
    cursor_move_abs(++view.x, view.y);
    view.generation = screen_generation;
    echo_and_capture(c);
}

void tab() {
    T.wrap_pending = 0;
    int col = wherex();
    if (col < 0) col = 0;
    // The spaces a tab stands for go to the capture and the printer, not the screen.
    while (col < TERM_TAB_SENTINEL) {
        ++col;
        echo_and_capture(' ');
        if (T.tab_stops[col]) break;
    }
    if (col >= TERM_TAB_SENTINEL) return term_newline(1);
    text_info ti;
    gettextinfo(&ti);
    if (ti.left + col - 1 <= ti.right) cursor_move_abs(ti.left + col - 1, cursor_row());
}

void form_feed() {
    T.wrap_pending = 0;
    if (T.screen_output) clrscr();
    if (T.printer_echo) {
        T.printer_lines = 0;
        if (printer_putc(printer_target(), '\f') != 0) printer_down();
    }
    if (driver_capture_hook) driver_capture_hook('\f');
}

void carriage_return() {
    if (!T.screen_output || T.region_bottom < TERM_ROWS || T.printer_echo) return term_out('\r');
    text_info ti;
    gettextinfo(&ti);
    int y = ti.top + ti.cury - 1;
    if (y > ti.bottom) return term_out('\r');  // the console would scroll here
    cursor_move_abs(ti.left, y);
    view_moved(ti.left, y, ti.right);
    if (driver_capture_hook) driver_capture_hook('\r');
}

[[gnu::noinline]] void control(uint8_t c) {
    // The start of an escape sequence, by far the most common control character, before the
    // jump table.
    if (c == 0x1b) {
        T.wrap_pending = 0;
        T.seq_len = 0;
        T.seq[0] = 0;
        T.intermediate = ' ';
        T.param_count = 1;
        T.params[0] = 0;
        T.escape = 1;
        return;
    }
    switch (c) {
        case 0x00:
        case 0x11:
        case 0x13:
        case 0x1a:
            T.wrap_pending = 0;
            return;
        case 0x07:
            bell();
            return;
        case 0x09:
            return tab();
        case 0x0a:
        case 0x0b:
            if (T.wrap_pending) {
                T.wrap_pending = 0;
                return;
            }
            return term_newline(T.new_line_mode);
        case 0x0c:
            return form_feed();
        case 0x0d:
            carriage_return();
            if (!T.auto_linefeed) return;
            if (T.wrap_pending)
                T.wrap_pending = 0;
            else
                term_newline(0);
            return;
        case 0x0e:
            T.active_set = 1;
            T.wrap_pending = 0;
            return;
        case 0x0f:
            T.active_set = 0;
            T.wrap_pending = 0;
            return;
        default:
            T.wrap_pending = 0;
            term_out(c);
    }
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
        int limit = y >= T.region_top ? T.region_top : 1;
        y = y + dy < limit ? limit : y + dy;
    } else {
        int limit = y <= T.region_bottom ? T.region_bottom : TERM_ROWS;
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
    if (T.origin_mode) {
        if (row > T.region_rows) row = T.region_rows;
        row += T.region_top - 1;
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
    int top = T.origin_mode ? T.region_top : 1;
    int bottom = T.origin_mode ? T.region_bottom : TERM_ROWS;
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
    for (int k = 0; k < 8; ++k) T.colour_map[k] = int16_t(k + T.bold_add + T.blink_add);
    T.fg = int16_t(T.fg % 8 + T.bold_add + T.blink_add);
}

void select_graphic_rendition(const int16_t* p, int count) {
    if (count > TERM_PARAMS) count = TERM_PARAMS;
    for (int i = 0; i < count; ++i) {
        int v = p[i];
        if (v == 0) {
            T.bold_add = T.blink_add = 0;
            rebuild_colour_map();
            T.fg = settings.FG, T.bg = settings.BG;
        } else if (v == 1) {
            T.bold_add = 8;
            rebuild_colour_map();
        } else if (v == 4) {
            T.fg = 1;  // underline shows as blue
        } else if (v == 5) {
            T.blink_add = 0x80;
            rebuild_colour_map();
        } else if (v == 7) {
            T.fg = settings.BG, T.bg = settings.FG;
        } else if (v == 8) {
            T.fg = T.bg;
        } else if (v >= 30 && v <= 37) {
            T.fg = T.colour_map[ansi_to_pc[v - 30]];
        } else if (v >= 40 && v <= 47) {
            T.bg = int16_t(ansi_to_pc[v - 40]);
        }
    }
    apply_colours();
}

void set_mode(int on) {
    int mode = count_param();
    if (mode == 1) T.cursor_key_mode = int16_t(on ? T.keypad_mode == 1 : 0);
    if (mode == 4 && T.seq[0] == '4') T.insert_mode = int16_t(on);
    if (mode == 6) {
        T.origin_mode = int16_t(on);
        cursor_home();
    }
    if (mode == 7) T.auto_wrap = int16_t(on);
    if (mode == 20) T.new_line_mode = int16_t(on);
}

void set_scroll_region() {
    int top = param(0) ? param(0) : 1;
    int bottom = param(1);
    if (bottom > TERM_ROWS) bottom = TERM_ROWS;
    // Checked after the limit, so a region never has fewer than three rows or starts below 22.
    if (bottom < top + 2) return;
    T.region_top = int16_t(top);
    T.region_bottom = int16_t(bottom);
    T.region_rows = int16_t(bottom - top + 1);
    use_region_window();
    cursor_home();
}

void save_cursor() {
    T.saved.col = int16_t(wherex());
    T.saved.row = int16_t(wherey());
    T.saved.shape = uint8_t(get_cursor_shape());
    T.saved.fg = T.fg, T.saved.bg = T.bg;
}

void restore_cursor() {
    T.fg = T.saved.fg < 0 ? settings.FG : T.saved.fg;
    T.bg = T.saved.bg < 0 ? settings.BG : T.saved.bg;
    apply_colours();
    gotoxy(T.saved.col, T.saved.row);
    set_cursor_shape(cursor_shape(T.saved.shape));
}

// The row is counted from the region in origin mode, from the top of the terminal otherwise,
// the same way cursor positioning counts it.
void device_status_report() {
    int row = T.origin_mode ? cursor_row() - T.region_top + 1 : cursor_row();
    char buf[32];
    std::snprintf(buf, sizeof buf, "\033[%d;%dR", row, wherex());
    host_send(buf);
}

void send_attributes() { host_send("\033[?6c"); }

void ack_and_skip_disconnect() {
    com_putc(0x06);
    skip_disconnect = 1;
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
    if (!T.printer_echo) printer_end_job_when_quiet();
}

// Printing the host switches: the job it ends goes once the printer has been quiet a while.
void host_printer_echo(int on) {
    T.printer_echo = int16_t(on != 0);
    T.printer_lines = 0;
    status_redraw = 15;
    if (!on) printer_end_job_when_quiet();
}

void media_copy() {
    const char* s = reinterpret_cast<const char*>(T.seq);
    if (!std::strcmp(s, "?5")) host_printer_echo(1);
    if (!std::strcmp(s, "?4")) host_printer_echo(0);
    if (!std::strcmp(s, "5")) {
        T.screen_output = 0;
        host_printer_echo(1);
    }
    if (!std::strcmp(s, "4")) {
        T.screen_output = 1;
        host_printer_echo(0);
    }
    if (param(0) == 0) print_screen();
}

void play_sequence() {
    T.seq[T.seq_len++] = ' ';
    T.seq[T.seq_len] = 0;
    music_play(reinterpret_cast<const char*>(T.seq), T.music);
}

// --- the escape parser ---

// What a collected character is: music letters and signs stay in the text, digits and
// separators build the parameters, anything else ends the sequence.
enum : uint8_t { K_OTHER, K_MUSIC, K_PRIVATE, K_DIGIT, K_SEPARATOR };
struct kind_table {
    uint8_t k[256] = {};
    constexpr kind_table() {
        for (int c = 'A'; c <= 'G'; ++c) k[c] = K_MUSIC;
        for (int c = 'L'; c <= 'P'; ++c) k[c] = K_MUSIC;
        for (const char* m = "ST#+-<>."; *m; ++m) k[uint8_t(*m)] = K_MUSIC;
        for (int c = '0'; c <= '9'; ++c) k[c] = K_DIGIT;
        k[uint8_t(';')] = k[uint8_t(',')] = K_SEPARATOR;
        k[uint8_t('?')] = k[uint8_t('=')] = K_PRIVATE;  // mode markers; stay like music signs
    }
};
constexpr kind_table kinds;

// A parameter byte as arithmetic: the parameter so far times the scale plus the digit's value
// (a separator: times 0 plus 0, the next parameter starts empty).
constexpr int param_scale[K_SEPARATOR + 1] = {0, 0, 0, 10, 0};
struct digit_table {
    uint8_t v[256] = {};
    constexpr digit_table() {
        for (int c = '0'; c <= '9'; ++c) v[c] = uint8_t(c - '0');
    }
};
constexpr digit_table param_digits;
constexpr const uint8_t* param_digit = param_digits.v;

// An unknown final character: the sequence is shown as text and its parameters are taken
// as colours.
void show_sequence() {
    T.escape = 0;
    uint8_t text[TERM_SEQ_MAX + 1];
    int16_t p[TERM_PARAMS];
    int n = T.seq_len, count = T.param_count;
    std::memcpy(text, T.seq, size_t(n));
    std::memcpy(p, T.params, sizeof p);
    for (int i = count; i < TERM_PARAMS; ++i) p[i] = 0;
    for (int i = 0; i < n; ++i) term_putc(text[i]);
    select_graphic_rendition(p, count);
}

void collect(uint8_t c) {
    uint8_t u = (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
    T.seq[T.seq_len++] = u;
    T.seq[T.seq_len] = 0;
    switch (kinds.k[u]) {
        case K_DIGIT: {
            int i = T.param_count - 1;
            if (i < TERM_PARAMS) {
                int v = T.params[i] * 10 + (u - '0');
                T.params[i] = int16_t(v > 32767 ? 32767 : v);
            }
            return;
        }
        case K_SEPARATOR:
            if (T.param_count < TERM_PARAMS) T.params[T.param_count] = 0;
            ++T.param_count;
            return;
        case K_PRIVATE:
        case K_MUSIC:
            // After parameters a letter is the final character of a command, not a note.
            if (u >= 0x40 && T.seq_len > 1 && kinds.k[T.seq[0]] >= K_PRIVATE) T.escape = 0;
            return;
        default:
            // A complete sequence this terminal does not know (PabloDraw's ESC [ ... t colours,
            // ESC [ ? 7 h in ANSI) is ignored; only a sequence broken off by some other byte is
            // shown, with its parameters taken as colours.
            if (u >= 0x40 && u <= 0x7e) {
                T.escape = 0;
                return;
            }
            show_sequence();
    }
}

// The final characters the VT-100 table acts on (besides the introducers and 0 7 8 b).
struct final_set {
    bool on[256] = {};
    constexpr final_set(const char* s) {
        while (*s) on[uint8_t(*s++)] = true;
    }
    constexpr bool operator[](uint8_t c) const { return on[c]; }
};
constexpr final_set vt100_final("ABCDEHIJKLMPZcfghilmnrsu=>");

void parse_vt100(uint8_t c) {
    const uint8_t in = T.intermediate;
    switch (c) {
        case '(':
        case ')':
        case '[':
        case '{':
            T.intermediate = c;
            return;
        case '0':
        case '7':
        case '8':
        case 'b':
            break;  // below: they are commands only after some introducers
        case '<':
        case 'R':
        case '\\':
        case 'q':
            T.escape = 0;
            return;
        default:
            if (!vt100_final[c]) return collect(c);
    }
    if (c == '0') {
        if (in != '(' && in != ')') return collect(c);
        (in == '(' ? T.graphics_g0 : T.graphics_g1) = 1;
        T.escape = 0;
        return;
    }
    if (c == '7' || c == '8') {
        if (in != ' ') return collect(c);
        T.escape = 0;
        return c == '7' ? save_cursor() : restore_cursor();
    }
    if (c == 'b') {
        if (in != '{') return collect(c);
        T.escape = 0;
        return ack_and_skip_disconnect();
    }
    T.escape = 0;
    const int n = count_param();
    switch (c) {
        case 'A':
        case 'B':
            if (in == '(')
                T.graphics_g0 = 0;
            else if (in == ')')
                T.graphics_g1 = 0;
            else
                cursor_vertical(c == 'A' ? -n : n);
            return;
        case 'C':
            return cursor_horizontal(n);
        case 'D':
            if (in == ' ') return term_newline(0);
            return cursor_horizontal(-n);
        case 'E':
            return term_putc('\n');
        case 'H':
            if (in == '[') return cursor_position(param(0), param(1));
            T.tab_stops[wherex() >= 1 && wherex() <= SCREEN_COLS ? wherex() : 0] = 1;
            return;
        case 'I':
            return reverse_index();
        case 'J':
            return erase_display(param(0));
        case 'K':
            return erase_line(param(0));
        case 'L':
            return insert_delete_lines(n, online_attr());
        case 'M':
            if (in == ' ') return reverse_index();
            return insert_delete_lines(-n, current_attr());
        case 'P':
            return delete_chars(n);
        case 'Z':
            return send_attributes();
        case 'c':
            if (in == '[') {
                if (param(0) == 0) send_attributes();
                return;
            }
            term_reset();
            use_region_window();
            clrscr();
            return;
        case 'f':
            return cursor_position(param(0), param(1));
        case 'g':
            if (param(0) == 0) {
                int x = wherex();
                if (x >= 1 && x <= SCREEN_COLS) T.tab_stops[x] = 0;
            } else {
                for (int x = 1; x <= SCREEN_COLS; ++x) T.tab_stops[x] = 0;
            }
            return;
        case 'h':
            return set_mode(1);
        case 'l':
            return set_mode(0);
        case 'i':
            return media_copy();
        case 'm':
            return select_graphic_rendition(T.params, T.param_count);
        case 'n':
            return device_status_report();
        case 'r':
            return set_scroll_region();
        case 's':
            return save_cursor();
        case 'u':
            return restore_cursor();
        case '=':
            T.keypad_mode = 1;
            return;
        case '>':
            T.keypad_mode = 0;
            T.cursor_key_mode = 0;
            return;
    }
}

void parse_ansi(uint8_t c) {
    const uint8_t in = T.intermediate;
    if ((c >= 'A' && c <= 'D') || c == 'b' || c == 'n' || c == 's') {
        // Inside a music string these letters are notes.
        bool command =
            (in == '[' || in == '{') && (T.seq_len == 0 || (T.seq[0] >= '0' && T.seq[0] <= '9'));
        if (!command) return collect(c);
    }
    switch (c) {
        case '\n':
        case ' ':
            return;
        case '\r':
            // A tune may go on over several lines: play what came so far and keep collecting.
            play_sequence();
            T.seq_len = 0;
            T.seq[0] = 0;
            T.intermediate = ' ';
            T.param_count = 1;
            T.params[0] = 0;
            return;
        case 0x0e:
            T.escape = 0;
            return play_sequence();
        case '[':
        case '{':
            T.intermediate = c;
            return;
        case 'b':
            if (in != '{') return collect(c);
            T.escape = 0;
            return ack_and_skip_disconnect();
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'H':
        case 'f':
        case 'J':
        case 'K':
        case 'k':
        case 'm':
        case 'n':
        case 's':
        case 'u':
            break;
        default:
            return collect(c);
    }
    T.escape = 0;
    const int n = count_param();
    switch (c) {
        case 'A':
            return cursor_vertical(-n);
        case 'B':
            return cursor_vertical(n);
        case 'C':
            return cursor_horizontal(n);
        case 'D':
            return cursor_horizontal(-n);
        case 'H':
        case 'f':
            return cursor_position(param(0), param(1));
        case 'J':
            return erase_display(param(0));
        case 'K':
        case 'k':
            return erase_line(param(0));
        case 'm':
            return select_graphic_rendition(T.params, T.param_count);
        case 'n':
            return device_status_report();
        case 's':
            return save_cursor();
        case 'u':
            return restore_cursor();
    }
}

[[gnu::noinline]] void escape_byte(uint8_t c) {
    if (T.seq_len > TERM_SEQ_MAX - 1) {  // more than 254 characters: the sequence is dropped
        T.escape = 0;
        return;
    }
    // After "[" digits and separators mean the same in both dialects.
    if (T.intermediate == '[' && kinds.k[c] >= K_DIGIT) return collect(c);
    if (vt100())
        parse_vt100(c);
    else
        parse_ansi(c);
}

[[gnu::noinline]] void show_monitored(uint8_t c) {
    if (c == 0xff) return term_out(' ');
    if (c < 0x20) {
        term_out('^');
        return term_out(uint8_t(c + 0x40));
    }
    term_out(c);
}

// What a byte is to the short way of term_putc, as bits, so one test covers both cases (a
// test per case costs a mispredicted branch whenever text mixes upper and lower case): never
// text there (controls, DEL, FFh), or text the line-drawing set would replace (60h..7Eh).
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
constexpr glyph_table glyph_kinds;
constexpr const uint8_t* glyph_kind = glyph_kinds.k;

// escape, insert_mode, printer_echo and screen_output as one little-endian word: text may take
// the short way only with the first three 0 and the screen on.
static_assert(std::endian::native == std::endian::little);
static_assert(offsetof(term_state_t, insert_mode) == offsetof(term_state_t, escape) + 2 &&
              offsetof(term_state_t, printer_echo) == offsetof(term_state_t, escape) + 4 &&
              offsetof(term_state_t, screen_output) == offsetof(term_state_t, escape) + 6);
constexpr uint64_t TEXT_MODES_PLAIN = uint64_t(1) << 48;
inline uint64_t text_modes() {
    uint64_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(&T) + offsetof(term_state_t, escape),
                sizeof w);
    return w;
}

void settings_changed() {
    T.region_top = 1, T.region_bottom = TERM_ROWS, T.region_rows = TERM_ROWS;
    T.region_guard = 0;
    T.origin_mode = 0;
    T.auto_wrap = settings_flags.auto_wrap;
    T.auto_linefeed = settings_flags.auto_linefeed;
}

[[maybe_unused]] const bool hook_installed =
    (settings_apply_hook_terminal = settings_changed, true);

}  // namespace

void term_putc(uint8_t c) {
    if (monitor_mode) return show_monitored(c);
    // Plain text on the plain screen, the bulk of what arrives, takes the short way: one cell
    // written, the cursor moved on, the capture fed. Control characters, DEL, FFh, line
    // drawing, escape sequences, insert mode, the printer, the right edge and a console
    // someone else has moved go the long way. Away from the right edge a character is written
    // the same inside or below the region, so the region needs no look here.
    const int graphics = (T.active_set ? T.graphics_g1 : T.graphics_g0) ? GLYPH_GRAPHIC : 0;
    if (!(glyph_kind[c] & (GLYPH_OTHER | graphics)) && text_modes() == TEXT_MODES_PLAIN &&
        view.generation == screen_generation && view.x < view.right) {
        const uint8_t attr = current_attr();  // first, so the cell pointer need not be kept
        T.wrap_pending = 0;
        view.cell[0] = c;
        view.cell[1] = attr;
        view.cell += 2;
        // The move bumps the generation once; should it ever bump more, the next character
        // only looks at the console again.
        view.generation = screen_generation + 1;
        // Without a capture the move is the last call, made as a jump. The capture comes
        // after the move: whatever it shows (a full disk) finds the cursor moved on.
        if (!driver_capture_hook) return cursor_move_abs(++view.x, view.y);
        cursor_move_abs(++view.x, view.y);
        driver_capture_hook(c);
        return;
    }
    if (!T.escape) {
        if (c < 0x20) return control(c);
        return put_printable(c);
    }
    // The digits and separators of a parameter list, the other bulk of what arrives, are one
    // way without branches between them (their order is as random as the numbers): a digit
    // adds to the parameter being collected, a separator starts the next one at 0.
    const uint8_t k = kinds.k[c];
    if (k >= K_DIGIT && T.intermediate == '[' && T.seq_len < TERM_SEQ_MAX) {
        T.seq[T.seq_len++] = c;
        T.seq[T.seq_len] = 0;
        const int sep = k == K_SEPARATOR;
        const int i = T.param_count - 1 + sep;
        T.param_count = int16_t(T.param_count + sep);
        if (i < TERM_PARAMS) {
            int v = T.params[i] * param_scale[k] + param_digit[c];
            T.params[i] = int16_t(v > 32767 ? 32767 : v);
        }
        return;
    }
    // "[" is an introducer in both dialects, wherever it comes.
    if (c == '[' && T.seq_len < TERM_SEQ_MAX) {
        T.intermediate = '[';
        return;
    }
    escape_byte(c);
}

void term_out(uint8_t c) {
    if (T.screen_output) {
        if (T.region_bottom < TERM_ROWS) region_guard();
        putch(c);
    }
    echo_and_capture(c);
}

// The column is kept: only a CR sent first brings the cursor to column 1.
void term_newline(int cr) {
    uint8_t keep = current_attr();
    uint8_t a = vt100() ? online_attr() : keep;
    if (T.screen_output && T.region_bottom == TERM_ROWS && !T.printer_echo && scroll_fast(cr, a))
        return;
    textattr(a);
    if (cr) term_out('\r');
    int col = cursor_col();
    term_out('\n');
    textattr(keep);
    if (col > 1 && T.screen_output) cursor_move_abs(col, cursor_row());
}

void term_reset() {
    T.origin_mode = T.region_guard = T.insert_mode = T.wrap_pending = 0;
    T.keypad_mode = T.cursor_key_mode = T.graphics_g0 = T.graphics_g1 = 0;
    if (T.printer_echo) printer_end_job();
    T.printer_echo = 0;
    T.escape = 0;
    T.new_line_mode = 0;
    T.auto_wrap = 1;
    T.screen_output = 1;
    T.bold_add = T.blink_add = 0;
    T.active_set = 0;
    T.auto_linefeed = settings.LF.first() == 'T';
    if (settings.AW.first() == 'F') T.auto_wrap = 0;
    T.region_top = 1, T.region_bottom = TERM_ROWS, T.region_rows = TERM_ROWS;
    std::memset(T.tab_stops, 0, sizeof T.tab_stops);
    for (int c = 9; c <= TERM_TAB_SENTINEL; c += 8) T.tab_stops[c] = 1;
    T.tab_stops[0] = 1;
    T.seq_len = 0;
    T.seq[0] = 0;
    T.intermediate = ' ';
    T.param_count = 1;
    T.params[0] = 0;
    T.fg = settings.FG, T.bg = settings.BG;
    for (int k = 0; k < 8; ++k) T.colour_map[k] = int16_t(k);
    apply_colours();
}

void term_region(int* top, int* bottom) {
    *top = T.region_top;
    *bottom = T.region_bottom;
}

void term_printer_tick() {
    if (printer_tick() != 0) report_cannot("reach the printer");
}

void term_printer_echo(int on) {
    T.printer_echo = int16_t(on != 0);
    T.printer_lines = 0;
    status_redraw = 15;
    if (!on && printer_end_job() != 0) report_cannot("reach the printer");
}
