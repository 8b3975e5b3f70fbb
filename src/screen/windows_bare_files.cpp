// Plain forms of the window calls the file layer needs, until the window layer has its own.
#include <cstring>

#include "config/settings.h"
#include "platform/screen.h"
#include "screen/windows.h"

// Pop-ups are kept as a stack: opening saves the picture, text window, colours and cursor, then
// draws a frame and makes its inside the text window. Closing takes the newest entry and puts all
// of that back, so pop-ups must close in the reverse order of opening. A full stack ends the
// program.
void popup_open(int left, int top, int right, int bottom, const char* title) {
    if (popup_stack.depth >= POPUP_SLOTS) fatal_no_memory();
    popup& p = popup_stack.slot[popup_stack.depth++];
    p.saved = new uint8_t[POPUP_SAVE_BYTES];
    // 3840 bytes are 24 rows of 80 two-byte cells, whatever the size of the pop-up.
    std::memcpy(p.saved, video_mem, POPUP_SAVE_BYTES);
    text_info ti;
    gettextinfo(&ti);
    p.prev_window[0] = uint8_t(ti.left);
    p.prev_window[1] = uint8_t(ti.top);
    p.prev_window[2] = uint8_t(ti.right);
    p.prev_window[3] = uint8_t(ti.bottom);
    p.prev_background = uint8_t(ti.attr >> 4);
    p.prev_foreground = uint8_t(ti.attr & 15);
    p.cursor_x = int16_t(ti.curx);
    p.cursor_y = int16_t(ti.cury);
    uint8_t frame = uint8_t(((settings.WB & 7) << 4) | (settings.WF & 15));
    uint8_t inside = uint8_t(((settings.WV & 7) << 4) | (settings.WU & 15));
    for (int c = left; c <= right; ++c) {
        cell_write(c, top, 0xC4, frame);
        cell_write(c, bottom, 0xC4, frame);
    }
    for (int r = top; r <= bottom; ++r) {
        cell_write(left, r, 0xB3, frame);
        cell_write(right, r, 0xB3, frame);
    }
    cell_write(left, top, 0xDA, frame);
    cell_write(right, top, 0xBF, frame);
    cell_write(left, bottom, 0xC0, frame);
    cell_write(right, bottom, 0xD9, frame);
    if (title && *title) {
        int n = int(std::strlen(title));
        // Centres the title: columns 14 to 67 with "Transmit" give 14 + (54 - 8) / 2 = 37. The
        // loop keeps a long title off both corners.
        int x = left + (right - left + 1 - n) / 2;
        for (int i = 0; i < n && x + i < right; ++i)
            if (x + i > left) cell_write(x + i, top, uint8_t(title[i]), frame);
    }
    window(left + 1, top + 1, right - 1, bottom - 1);
    textattr(inside);
    clrscr();
}

// An empty stack is left alone, so an extra close does no harm.
void popup_close() {
    if (popup_stack.depth <= 0) return;
    popup& p = popup_stack.slot[--popup_stack.depth];
    std::memcpy(video_mem, p.saved, POPUP_SAVE_BYTES);
    ++screen_generation;
    delete[] p.saved;
    p.saved = nullptr;
    window(p.prev_window[0], p.prev_window[1], p.prev_window[2], p.prev_window[3]);
    textattr(uint8_t(p.prev_background << 4 | p.prev_foreground));
    gotoxy(p.cursor_x, p.cursor_y);
}

void print_at(int x, int y, const char* text) {
    gotoxy(x, y);
    cputs(text);
}
