/*
 * Keeps the text screen as an array of character and attribute bytes and applies the console calls
 * to it. The window and the cursor are held in absolute, 1-based coordinates; gotoxy, wherex and
 * wherey convert to and from window-relative ones. Text passes from cprintf through cputs to
 * putch, which stores cells and calls scroll_rect when the cursor drops below the window. Changes
 * to cells, cursor or window raise screen_generation, whereas setting an attribute alone does not.
 */
#include "platform/screen.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

uint8_t video_mem[SCREEN_BYTES];
uint32_t screen_generation = 0;
console_seams_t console_seams;

namespace screen_state {
int cur_x = 1, cur_y = 1;
uint8_t attr_now = 7;
}  // namespace screen_state
using screen_state::attr_now;
using screen_state::cur_x;
using screen_state::cur_y;

namespace {
int win_l = 1, win_t = 1, win_r = SCREEN_COLS, win_b = SCREEN_ROWS;
cursor_shape shape_now = cursor_shape::normal;

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void fill_row(int row, int left, int right, uint8_t attr) {
    uint8_t* p = video_mem + video_offset(left, row);
    for (int c = left; c <= right; ++c) {
        *p++ = ' ';
        *p++ = attr;
    }
}
}  // namespace

void screen_init() {
    for (int i = 0; i < SCREEN_BYTES; i += 2) {
        video_mem[i] = ' ';
        video_mem[i + 1] = 7;
    }
    win_l = 1, win_t = 1, win_r = SCREEN_COLS, win_b = SCREEN_ROWS;
    cur_x = cur_y = 1;
    attr_now = 7;
    shape_now = cursor_shape::normal;
    ++screen_generation;
}

void window(int left, int top, int right, int bottom) {
    left = clampi(left, 1, SCREEN_COLS);
    right = clampi(right, 1, SCREEN_COLS);
    top = clampi(top, 1, SCREEN_ROWS);
    bottom = clampi(bottom, 1, SCREEN_ROWS);
    // Clamping comes first, so window(70, 1, 90, 30) becomes columns 70 to 80 and rows 1 to 25. A
    // rectangle still inverted after that leaves the old window and cursor alone.
    if (left > right || top > bottom) return;
    win_l = left, win_t = top, win_r = right, win_b = bottom;
    cur_x = left, cur_y = top;
    ++screen_generation;
}

void gettextinfo(text_info* ti) {
    ti->left = win_l, ti->top = win_t, ti->right = win_r, ti->bottom = win_b;
    ti->attr = attr_now;
    ti->curx = cur_x - win_l + 1;
    ti->cury = cur_y - win_t + 1;
}

void gotoxy(int x, int y) {
    int ax = win_l + x - 1, ay = win_t + y - 1;
    if (x < 1 || y < 1 || ax > win_r || ay > win_b) return;
    cur_x = ax, cur_y = ay;
    ++screen_generation;
}
int wherex() { return cur_x - win_l + 1; }
int wherey() { return cur_y - win_t + 1; }

void textattr(uint8_t a) { attr_now = a; }
// Bits 4 to 6, the background, stay; colour and blink come from fg: 0x17 with fg 14 gives 0x1e.
void textcolor(int fg) { attr_now = uint8_t((attr_now & 0x70) | (fg & 0x8f)); }
// Keeps the blink bit, so just the low three bits of bg count: 9 acts as 1.
void textbackground(int bg) { attr_now = uint8_t((attr_now & 0x8f) | ((bg & 7) << 4)); }

void scroll_rect(int left, int top, int right, int bottom, int n, uint8_t attr) {
    int rows = bottom - top + 1, width = (right - left + 1) * 2;
    if (rows <= 0 || width <= 0 || n == 0) return;
    // No old row survives such a scroll. It is handled apart because the fill loops below would
    // run outside the rectangle: 3 rows with n at 5 would start filling two rows above top.
    if (n >= rows || -n >= rows) {
        for (int r = top; r <= bottom; ++r) fill_row(r, left, right, attr);
    } else if (n > 0) {
        // Goes top down so each source row is read before it is overwritten; the downward scroll
        // goes bottom up for the same reason.
        for (int r = top; r <= bottom - n; ++r)
            std::memmove(video_mem + video_offset(left, r), video_mem + video_offset(left, r + n),
                         size_t(width));
        for (int r = bottom - n + 1; r <= bottom; ++r) fill_row(r, left, right, attr);
    } else {
        n = -n;
        for (int r = bottom; r >= top + n; --r)
            std::memmove(video_mem + video_offset(left, r), video_mem + video_offset(left, r - n),
                         size_t(width));
        for (int r = top; r < top + n; ++r) fill_row(r, left, right, attr);
    }
    ++screen_generation;
}

void putch(uint8_t c) {
    switch (c) {
        case '\r':
            cur_x = win_l;
            break;
        case '\n':
            cur_x = win_l;
            ++cur_y;
            break;
        case '\b':
            if (cur_x > win_l) --cur_x;
            break;
        case '\a':
            if (console_seams.ring_bell) console_seams.ring_bell();
            break;
        default: {
            uint8_t* p = video_mem + video_offset(cur_x, cur_y);
            p[0] = c;
            p[1] = attr_now;
            // The wrap happens as soon as the last column is filled, so a character in the
            // window's bottom right cell scrolls it at once.
            if (++cur_x > win_r) {
                cur_x = win_l;
                ++cur_y;
            }
        }
    }
    if (cur_y > win_b) {
        scroll_rect(win_l, win_t, win_r, win_b, 1, attr_now);
        cur_y = win_b;
    }
    ++screen_generation;
}

void cputs(const char* s) {
    while (*s) putch(uint8_t(*s++));
}

int cprintf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    cputs(buf);
    return n;
}

void clrscr() {
    for (int r = win_t; r <= win_b; ++r) fill_row(r, win_l, win_r, attr_now);
    cur_x = win_l, cur_y = win_t;
    ++screen_generation;
}

void clreol() {
    fill_row(cur_y, cur_x, win_r, attr_now);
    ++screen_generation;
}

// Starting at the cursor row keeps the rows above it still; the cursor does not move.
void insline() { scroll_rect(win_l, cur_y, win_r, win_b, -1, attr_now); }
void delline() { scroll_rect(win_l, cur_y, win_r, win_b, 1, attr_now); }

screen_cell cell_read(int col, int row) {
    if (col < 1 || col > SCREEN_COLS || row < 1 || row > SCREEN_ROWS) return {' ', 7};
    const uint8_t* p = video_mem + video_offset(col, row);
    return {p[0], p[1]};
}

void cell_write(int col, int row, uint8_t ch, uint8_t attr) {
    if (col < 1 || col > SCREEN_COLS || row < 1 || row > SCREEN_ROWS) return;
    uint8_t* p = video_mem + video_offset(col, row);
    p[0] = ch;
    p[1] = attr;
    ++screen_generation;
}

void set_cursor_shape(cursor_shape s) {
    shape_now = s;
    ++screen_generation;
}
cursor_shape get_cursor_shape() { return shape_now; }
