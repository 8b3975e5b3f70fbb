// Pop-up windows: the stack of covered screen areas, frames with their title, the exploding
// animation and the whistle, positioned output, the highlighted menu lines, and the
// out-of-memory stop.
#include "screen/popup.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/settings.h"
#include "dos/files.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/keyboard.h"
#include "screen/sound.h"
#include "screen/statusline.h"
#include "screen/terminal.h"
#include "serial/driver.h"
#include "serial/timing.h"

// Fields run left, top, right, bottom, background, foreground. The edges are the inside of the top
// pop-up in absolute cells; with no pop-up open, window_to_current asks the terminal for its
// region instead of using them.
window_state current_window = {1, 1, 80, 24, 0, 7};
popup_stack_t popup_stack;

namespace {

// Frame characters (code page 437), set by popup_reset.
struct frame_chars {
    uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
// Double lines run across (205) and single ones down (179), so the corners are the glyphs that
// join those two.
frame_chars frame = {213, 184, 212, 190, 205, 179};
// 80 horizontal lines; cut at the inner width while a frame is drawn.
struct hline_buf {
    // 80 cells and a closing zero; draw_frame puts its cut at index 80 at most, which is still
    // inside the array.
    uint8_t c[81];
    hline_buf() { fill(205); }
    void fill(uint8_t ch) {
        std::memset(c, ch, 80);
        c[80] = 0;
    }
};
hline_buf hline;

// The whistle: one rising tone over the whole drawing of a window.
struct whistle_state {
    // freq is the next tone in hertz, step is added after each tick, and pause is the milliseconds
    // a tick waits.
    int freq, step, pause;
};
whistle_state whistle;

// full_screen_begin keeps what full_screen_end puts back.
int fs_cursor_x = 1, fs_cursor_y = 1;
// There is one set of these, not a stack: a second full_screen_begin before the end overwrites
// what the first one kept.
uint8_t fs_attr = 7;

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The mask 0x8f keeps the blink bit along with the four colour bits, and the background gets three
// bits. Foreground 14 on background 1 gives 0x1E; blinking, 142 on 1, it gives 0x9E.
uint8_t make_attr(int fg, int bg) { return uint8_t(((bg & 7) << 4) | (fg & 0x8f)); }

void set_colours(int fg, int bg) {
    textcolor(fg);
    textbackground(bg);
}

// Sounds only when WN begins with "F"; otherwise the tick returns before the delay too, so a
// silent window also draws faster. The tone goes on until draw_window turns the speaker off.
void whistle_tick() {
    if (settings.WN.first() != 'F') return;
    speaker_on(whistle.freq);
    whistle.freq += whistle.step;
    if (whistle.pause) delay_ms(whistle.pause);
}

// Frames are written cell by cell: a corner in column 80 or row 25 must not wrap or scroll.
void put_cells(int col, int row, const uint8_t* s, int n, uint8_t attr) {
    for (int i = 0; i < n; ++i) cell_write(col + i, row, s[i], attr);
}

// a, b, c, d are left, top, right, bottom. On return the text window is the cleared inside, or the
// whole screen when the frame has no inside.
void draw_frame(int a, int b, int c, int d, int inside_bg) {
    window(1, 1, SCREEN_COLS, SCREEN_ROWS);
    set_colours(settings.WR, settings.WS);
    uint8_t attr = current_attr();
    // Cells between the corners: a frame from column 10 to 71 has 60.
    int w = c - a - 1;
    if (w < 0) w = 0;
    if (w > 80) w = 80;
    uint8_t keep = hline.c[w];
    hline.c[w] = 0;
    whistle_tick();
    cell_write(a, b, frame.top_left, attr);
    put_cells(a + 1, b, hline.c, w, attr);
    cell_write(c, b, frame.top_right, attr);
    whistle_tick();
    cell_write(a, d, frame.bottom_left, attr);
    put_cells(a + 1, d, hline.c, w, attr);
    cell_write(c, d, frame.bottom_right, attr);
    hline.c[w] = keep;
    for (int row = b + 1; row <= d - 1; ++row) {
        whistle_tick();
        cell_write(a, row, frame.vertical, attr);
        cell_write(c, row, frame.vertical, attr);
    }
    // An inside needs a cell between the borders in both directions; without this test window()
    // would get a right edge left of its left one.
    if (c - a >= 2 && d - b >= 2) {
        window(a + 1, b + 1, c - 1, d - 1);
        set_colours(settings.WF, inside_bg);
        clrscr();
    }
}

void draw_title(int left, int top, int right, const char* title) {
    int room = right - left - 1 - 4;  // inside the corners, less the triangles and blanks
    int len = int(std::strlen(title));
    if (room <= 0) return;
    if (len > room) len = room;  // a title too long for its frame is cut, never spilled
    // Centres the title with its two triangles and two blanks, len + 4 cells. For columns 10 to 71
    // and a title of 10, col is 10 + 48 / 2 = 34; the block fills 34..47 and leaves 23 border
    // cells on each side.
    int col = left + ((right - left) - len - 3) / 2;
    if (col < left + 1) col = left + 1;
    uint8_t attr = make_attr(settings.WU, settings.WV);
    cell_write(col, top, 17, attr);
    cell_write(col + 1, top, ' ', attr);
    put_cells(col + 2, top, reinterpret_cast<const uint8_t*>(title), len, attr);
    cell_write(col + 2 + len, top, ' ', attr);
    cell_write(col + 3 + len, top, 16, attr);
}

void draw_window(int left, int top, int right, int bottom, const char* title) {
    // The plain whistle ticks once for each horizontal border and once for each row between them.
    // A window on rows 8 to 14 has 7 ticks, rising from 493 to 673 Hz.
    whistle = {493, 30, 3};
    if (settings.EW.first() == 'T') {
        // A growing window ticks through many frames, so its tone starts low (123 Hz) and climbs
        // slowly, with no pause of its own: the delay after each frame sets the pace.
        whistle = {493 >> 2, 10, 0};
        // The first frame is 3 by 3 cells, a little below the middle. For 10, 8, 71, 14 it starts
        // as 39, 13, 41, 15; row 15 is past the bottom, so the checks in the loop move it up to
        // rows 12..14.
        int x1 = (left + right) / 2 - 1, x2 = x1 + 2;
        int y1 = (top + bottom) / 2 + 2, y2 = y1 + 2;
        int s = 1, k = 0;
        while (x1 > left && x2 < right) {
            if (y1 < top) y1 = top;
            if (y2 > bottom) {
                y2 = bottom;
                if (y2 - y1 < 2) y1 = y2 - 2;
            }
            if (y1 < top) y1 = top;
            draw_frame(x1, y1, x2, y2, settings.WV);
            // Today's machines draw a frame in no time: show each one for a moment.
            fe().present();
            delay_ms(12);
            x1 -= s, x2 += s, y1 -= 1, y2 += 1;
            // Each sideways step is used for two frames before it grows: 1, 1, 2, 2, 3, 3, 4, 4,
            // then 5 for the rest. The rows grow by one a frame.
            if (s < 5 && ++k > 1) {
                k = 0;
                ++s;
            }
        }
    }
    // The loop ends when a side reaches or passes its border, so the exact frame is drawn here in
    // either mode, now with the window's own background.
    draw_frame(left, top, right, bottom, settings.WB);
    window(1, 1, SCREEN_COLS, SCREEN_ROWS);
    if (title && *title) draw_title(left, top, right, title);
    if (right - left >= 2 && bottom - top >= 2) window(left + 1, top + 1, right - 1, bottom - 1);
    set_colours(settings.WF, settings.WB);
    speaker_off();
}

// Covered cells go to the buffer at their video-memory offsets. With "BIOS video" each cell
// is read at the cursor as the video BIOS did; otherwise whole rows are copied.
bool bios_video() { return settings.SO.first() == 'T'; }

// r is left, top, right, bottom, all inclusive. The buffer is laid out like video memory, so
// restore_cells must be given the same rectangle.
void save_cells(uint8_t* buf, const uint8_t* r) {
    if (bios_video()) {
        cursor_shape was = get_cursor_shape();
        set_cursor_shape(cursor_shape::hidden);
        int cx = cursor_col(), cy = cursor_row();
        for (int row = r[1]; row <= r[3]; ++row)
            for (int col = r[0]; col <= r[2]; ++col) {
                cursor_move_abs(col, row);
                screen_cell c = cell_read(col, row);
                buf[video_offset(col, row)] = c.ch;
                buf[video_offset(col, row) + 1] = c.attr;
            }
        cursor_move_abs(cx, cy);
        set_cursor_shape(was);
        return;
    }
    size_t n = size_t(r[2] - r[0] + 1) * 2;
    for (int row = r[1]; row <= r[3]; ++row)
        std::memcpy(buf + video_offset(r[0], row), video_mem + video_offset(r[0], row), n);
}

// With BIOS video the cursor is left on the last cell written; popup_close places it afterwards.
void restore_cells(const uint8_t* buf, const uint8_t* r) {
    if (bios_video()) {
        cursor_shape was = get_cursor_shape();
        set_cursor_shape(cursor_shape::hidden);
        for (int row = r[1]; row <= r[3]; ++row)
            for (int col = r[0]; col <= r[2]; ++col) {
                cursor_move_abs(col, row);
                cell_write(col, row, buf[video_offset(col, row)], buf[video_offset(col, row) + 1]);
            }
        set_cursor_shape(was);
        return;
    }
    size_t n = size_t(r[2] - r[0] + 1) * 2;
    for (int row = r[1]; row <= r[3]; ++row)
        std::memcpy(video_mem + video_offset(r[0], row), buf + video_offset(r[0], row), n);
    // The rows went straight into video memory, past cell_write, so this branch counts the change
    // itself.
    ++screen_generation;
}

// The text window when no pop-up is open: the terminal's scrolling region.
void window_to_terminal() {
    int top = 1, bottom = 24;
    term_region(&top, &bottom);
    window(1, top, SCREEN_COLS, bottom);
}

// Reads both the depth and current_window, so popup_close has to update the two before calling it.
void window_to_current() {
    if (popup_stack.depth > 0)
        window(current_window.left, current_window.top, current_window.right,
               current_window.bottom);
    else
        window_to_terminal();
}

// Clearing the pointer lets popup_reset run over every slot, used or not, without deleting a block
// twice.
void free_slot(popup& p) {
    delete[] p.saved;
    p.saved = nullptr;
}

}  // namespace

void window_frame_draw(int left, int top, int right, int bottom, const char* title) {
    draw_window(left, top, right, bottom, title);
}

// Drops all pop-ups without putting back what they covered; popup_close_all is the one that
// restores the screen. The colours come from settings, so these must hold their values by now.
void popup_reset() {
    for (int i = 0; i < POPUP_SLOTS; ++i) free_slot(popup_stack.slot[i]);
    popup_stack.depth = 0;
    current_window = {1, 1, 80, 24, uint8_t(settings.BG), uint8_t(settings.FG)};
    frame = {213, 184, 212, 190, 205, 179};
    hline.fill(frame.horizontal);
}

void popup_open(int left, int top, int right, int bottom, const char* title) {
    // No dialog nests anywhere near 30 deep; running out of slots is a stop like memory.
    if (popup_stack.depth >= POPUP_SLOTS) fatal_no_memory();
    popup& p = popup_stack.slot[popup_stack.depth];
    // The nothrow form turns a failed allocation into a null pointer, which ends in the fatal stop
    // instead of an exception. The depth is raised only once the slot has its buffer.
    p.saved = new (std::nothrow) uint8_t[POPUP_SAVE_BYTES]();
    if (!p.saved) fatal_no_memory();
    ++popup_stack.depth;
    // The outer window, colours and cursor are kept before draw_window and the new current_window
    // replace them.
    p.prev_window[0] = current_window.left;
    p.prev_window[1] = current_window.top;
    p.prev_window[2] = current_window.right;
    p.prev_window[3] = current_window.bottom;
    p.prev_background = current_window.background;
    p.prev_foreground = current_window.foreground;
    p.prev_attr = current_attr();
    p.cursor_x = int16_t(cursor_col());
    p.cursor_y = int16_t(cursor_row());
    // Only rows 1..24 fit the buffer; row 25 is the status line.
    left = clampi(left, 1, SCREEN_COLS);
    // left is clamped first and serves as the lower limit here, so right can't end up before it.
    // 0, 0, 90, 30 becomes 1, 1, 80, 24.
    right = clampi(right, left, SCREEN_COLS);
    top = clampi(top, 1, SCREEN_ROWS - 1);
    bottom = clampi(bottom, top, SCREEN_ROWS - 1);
    p.frame[0] = uint8_t(left), p.frame[1] = uint8_t(top);
    p.frame[2] = uint8_t(right), p.frame[3] = uint8_t(bottom);
    // Must come before the drawing, or the buffer would hold the new frame instead of what it
    // covers.
    save_cells(p.saved, p.frame);
    draw_window(left, top, right, bottom, title ? title : "");
    current_window = {uint8_t(left + 1),   uint8_t(top + 1),     uint8_t(right - 1),
                      uint8_t(bottom - 1), uint8_t(settings.WB), uint8_t(settings.WF)};
}

void popup_close() {
    if (popup_stack.depth < 1) return;
    status_redraw_all();  // the window may have covered the status indicators
    popup& p = popup_stack.slot[popup_stack.depth - 1];
    window(1, 1, SCREEN_COLS, SCREEN_ROWS);
    restore_cells(p.saved, p.frame);
    free_slot(p);
    current_window = {p.prev_window[0], p.prev_window[1],  p.prev_window[2],
                      p.prev_window[3], p.prev_background, p.prev_foreground};
    // The depth drops first, so that window_to_current picks the outer pop-up or, after the last
    // one, the terminal's region. The cursor comes last because the steps above may move it.
    --popup_stack.depth;
    window_to_current();
    textattr(p.prev_attr);
    cursor_move_abs(p.cursor_x, p.cursor_y);
}

// Goes from the top down: each buffer holds the screen as it was with the pop-ups below it still
// open.
void popup_close_all() {
    while (popup_stack.depth > 0) popup_close();
}

// Keeps the cursor and attribute but no screen cells; the caller has to repaint what it draws
// over.
void full_screen_begin() {
    fs_cursor_x = cursor_col();
    fs_cursor_y = cursor_row();
    fs_attr = current_attr();
    window(1, 1, SCREEN_COLS, SCREEN_ROWS);
    set_colours(settings.FG, settings.BG);
}

// The text window is worked out again from the pop-up stack, not remembered from
// full_screen_begin.
void full_screen_end() {
    window_to_current();
    textattr(fs_attr);
    cursor_move_abs(fs_cursor_x, fs_cursor_y);
}

// --- positioned output ---

void print_at(int x, int y, const char* text) {
    // Coordinates count from the text window's corner: 24, 3 in a pop-up opened at 10, 8 is screen
    // column 34, row 11.
    gotoxy(x, y);
    cputs(text);
}

void clear_line_at(int x, int y) {
    gotoxy(x, y);
    clreol();
}

void printf_at(int x, int y, const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // Output longer than 1023 characters is cut, not spilled.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    print_at(x, y, buf);
}

// Brackets are printed in the highlight colours along with the text between them. A '%' switches
// blinking on or off and is not printed, so such a text can't show a percent sign.
void print_highlighted(const char* text) {
    uint8_t before = current_attr();
    bool blink = false;
    set_colours(settings.OF, settings.OB);
    for (const char* s = text; *s; ++s) {
        switch (*s) {
            case '[':
                set_colours(settings.HF, settings.HB);
                putch('[');
                break;
            case ']':
                putch(']');
                set_colours(settings.OF, settings.OB);
                break;
            case '%':
                blink = !blink;
                // Adding 128 sets the blink bit. This also selects the highlight colours outside
                // brackets, and they stay until the next ']'.
                set_colours(blink ? settings.HF + 128 : settings.HF, settings.HB);
                break;
            default:
                putch(uint8_t(*s));
        }
    }
    textattr(before);
}

// The key is read and dropped. It comes through wait_key, so a playing macro can answer the prompt
// as well as the keyboard.
void report_and_wait(const char* text) {
    report_error(text);
    cputs(" Press any key.");
    key_string k;
    wait_key(k);
}

void pause_for_key() {
    cputs(" Strike any key...");
    key_string k;
    wait_key(k);
}

// --- the one fatal stop ---

void fatal_no_memory() {
    // Doesn't return, which is why popup_open goes on without a check after calling it. The
    // message is shown on the program's screen first and repeated on stderr once the front end has
    // shut down.
    cputs("\n\n");
    clreol();
    cputs("\a\a\aOut of Memory!!!");
    fe().present();
    speaker_off();
    com_close();  // the line's thread must not outlive the program
    fe().shutdown();
    std::fputs("\a\a\aOut of Memory!!!\n", stderr);
    std::exit(1);
}
