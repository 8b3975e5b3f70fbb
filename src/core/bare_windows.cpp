// Bare forms of the window-layer functions that screen/windows.h declares and the online
// commands use, until the window layer defines them: a pop-up saves the cells it covers and
// restores them on close, without animation or whistle.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "core/term_link.h"
#include "platform/screen.h"
#include "screen/statusline.h"
#include "screen/windows.h"

namespace {
// One slot, not a stack: a second full_screen_begin before full_screen_end overwrites the first
// caller's cursor and colour.
int saved_col = 1, saved_row = 1;
uint8_t saved_attr = 7;

// Background goes in bits 4 to 6 and foreground in the low four; bit 7 stays clear whatever bg
// holds. 15 on 1 gives 0x1F.
uint8_t attr_of(int fg, int bg) { return uint8_t(((bg & 7) << 4) | (fg & 15)); }

void inner_window() {
    window(current_window.left, current_window.top, current_window.right, current_window.bottom);
}
}  // namespace

void popup_open(int left, int top, int right, int bottom, const char* title) {
    if (popup_stack.depth >= POPUP_SLOTS) fatal_no_memory();
    if (bottom > 24) bottom = 24;  // row 25 is the status line and is never covered
    popup& p = popup_stack.slot[popup_stack.depth++];
    // The whole screen is copied, so popup_close can use one offset for both buffers; it also
    // frees the copy.
    p.saved = new uint8_t[POPUP_SAVE_BYTES];
    std::memcpy(p.saved, video_mem, POPUP_SAVE_BYTES);
    p.prev_window[0] = current_window.left;
    p.prev_window[1] = current_window.top;
    p.prev_window[2] = current_window.right;
    p.prev_window[3] = current_window.bottom;
    uint8_t a = current_attr();
    p.prev_background = uint8_t(a >> 4);
    p.prev_foreground = uint8_t(a & 15);
    p.cursor_x = int16_t(cursor_col());
    p.cursor_y = int16_t(cursor_row());
    window_frame_draw(left, top, right, bottom, title);
    // current_window holds the inside of the frame: a pop-up at 1,1,80,24 becomes 2,2,79,23.
    // popup_close adds that cell back to find the frame, so these four must hold the same values
    // again when it runs.
    current_window = {uint8_t(left + 1),   uint8_t(top + 1),     uint8_t(right - 1),
                      uint8_t(bottom - 1), uint8_t(settings.WB), uint8_t(settings.WF)};
}

void popup_close() {
    if (popup_stack.depth < 1) return;
    status_redraw = 15;
    popup& p = popup_stack.slot[--popup_stack.depth];
    int l = current_window.left - 1, t = current_window.top - 1;
    int r = current_window.right + 1, b = current_window.bottom + 1;
    for (int row = t; row <= b; ++row) {
        // Two bytes a cell: a full row of 80 copies 160.
        int off = video_offset(l, row);
        std::memcpy(video_mem + off, p.saved + off, size_t((r - l + 1) * 2));
    }
    ++screen_generation;
    delete[] p.saved;
    p.saved = nullptr;
    current_window.left = p.prev_window[0];
    current_window.top = p.prev_window[1];
    current_window.right = p.prev_window[2];
    current_window.bottom = p.prev_window[3];
    // depth is already lowered, so 0 means the outermost pop-up is gone and the terminal gets its
    // region back; otherwise inner_window selects the enclosing pop-up restored just above.
    if (popup_stack.depth == 0)
        term_region_window();
    else
        inner_window();
    textattr(uint8_t((p.prev_background << 4) | (p.prev_foreground & 15)));
    cursor_move_abs(p.cursor_x, p.cursor_y);
}

void popup_close_all() {
    while (popup_stack.depth > 0) popup_close();
}

// Keeps only the cursor and colour, not the cells. screen_blanker opens a pop-up first for that
// reason: its copy brings the text back.
void full_screen_begin() {
    saved_col = cursor_col();
    saved_row = cursor_row();
    saved_attr = current_attr();
    window(1, 1, 80, 25);
    textattr(attr_of(settings.FG, settings.BG));
}

void full_screen_end() {
    if (popup_stack.depth > 0)
        inner_window();
    else
        term_region_window();
    textattr(saved_attr);
    cursor_move_abs(saved_col, saved_row);
}

void print_at(int x, int y, const char* text) {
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
    // Longer output is cut to 1023 characters and the closing zero.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    print_at(x, y, buf);
}

// Returns 27, 'N' or 'Y', with letters already upper-cased. Other printable keys are shown at the
// prompt and the wait goes on.
int ask_key_yes_no() {
    int x = wherex(), y = wherey();
    clreol();
    for (;;) {
        key_string k;
        wait_key(k);
        if (key_is_extended(k)) continue;
        int c = std::toupper(uint8_t(k[0]));
        gotoxy(x, y);
        if (c >= 32) putch(uint8_t(c));
        // putch has moved the cursor on; going back lets the next key overwrite this one.
        gotoxy(x, y);
        if (c == 27 || c == 'N' || c == 'Y') return c;
    }
}
