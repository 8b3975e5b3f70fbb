// Bare forms of the window-layer calls the modem dialogs use, until the window layer lands:
// a framed pop-up that restores what it covered, positioned printing, the line editor with
// its wrappers, and the short alarm. They follow the window layer's declared behaviour in its
// simplest form (no exploding frames, no whistle, no macro pause inside the editor).
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/statusline.h"
#include "screen/windows.h"
#include "serial/timing.h"

// Saves the screen cells under a pop-up, draws a frame over them and puts them back on close, with
// popup_stack holding one slot for each open pop-up, so the newest closes first. The open pop-up's
// rectangle is not stored in its slot: closing works it out from current_window, which must
// therefore be unchanged by then. Line editing works on the caller's buffer in place and reports
// how it ended through edit_exit_key. The two editing wrappers position the cursor first, because
// the editor derives the text's first column from it.
int16_t edit_allow_exit = 0;
// 0 after Enter, 9 or 27 when Tab or Esc ended the edit; it keeps its value until the next
// edit_line.
int16_t edit_exit_key = 0;

namespace {
// Background in the high four bits, foreground in the low four: fg 14 on bg 1 gives 0x1E.
uint8_t colour(int fg, int bg) { return uint8_t(((bg & 15) << 4) | (fg & 15)); }
}  // namespace

void popup_open(int left, int top, int right, int bottom, const char* title) {
    if (popup_stack.depth >= POPUP_SLOTS) fatal_no_memory();
    popup& p = popup_stack.slot[popup_stack.depth++];
    p.saved = static_cast<uint8_t*>(std::malloc(POPUP_SAVE_BYTES));
    if (!p.saved) fatal_no_memory();
    p.prev_window[0] = current_window.left;
    p.prev_window[1] = current_window.top;
    p.prev_window[2] = current_window.right;
    p.prev_window[3] = current_window.bottom;
    p.prev_background = current_window.background;
    p.prev_foreground = current_window.foreground;
    p.cursor_x = int16_t(cursor_col());
    p.cursor_y = int16_t(cursor_row());
    // Clipped before anything is saved or drawn, so that the saved rows, the frame and the
    // rectangle popup_close derives all agree.
    if (bottom > 24) bottom = 24;
    for (int r = top; r <= bottom; ++r)
        std::memcpy(p.saved + video_offset(left, r), video_mem + video_offset(left, r),
                    size_t(right - left + 1) * 2);

    uint8_t frame = colour(settings.WR, settings.WS);
    cell_write(left, top, 213, frame);
    cell_write(right, top, 184, frame);
    cell_write(left, bottom, 212, frame);
    cell_write(right, bottom, 190, frame);
    for (int c = left + 1; c < right; ++c) {
        cell_write(c, top, 205, frame);
        cell_write(c, bottom, 205, frame);
    }
    for (int r = top + 1; r < bottom; ++r) {
        cell_write(left, r, 179, frame);
        cell_write(right, r, 179, frame);
    }
    if (title && *title) {
        int len = int(std::strlen(title));
        // Centres the title with its two markers and two blanks, len + 4 cells. With left 10,
        // right 50 and len 5, col is 10 + 32 / 2 = 26 and the last marker lands on 34, leaving 16
        // columns on either side.
        int col = left + ((right - left) - len - 3) / 2;
        uint8_t a = colour(settings.WU, settings.WV);
        cell_write(col, top, 17, a);
        cell_write(col + 1, top, ' ', a);
        for (int i = 0; i < len; ++i) cell_write(col + 2 + i, top, uint8_t(title[i]), a);
        cell_write(col + 2 + len, top, ' ', a);
        cell_write(col + 3 + len, top, 16, a);
    }
    // Holds the inside of the frame; popup_close widens it by one on each side to get the frame
    // back.
    current_window = {uint8_t(left + 1),   uint8_t(top + 1),     uint8_t(right - 1),
                      uint8_t(bottom - 1), uint8_t(settings.WB), uint8_t(settings.WF)};
    window(left + 1, top + 1, right - 1, bottom - 1);
    textattr(colour(settings.WF, settings.WB));
    clrscr();
}

// Does nothing when no pop-up is open.
void popup_close() {
    if (popup_stack.depth < 1) return;
    popup& p = popup_stack.slot[popup_stack.depth - 1];
    status_redraw = 15;
    // Read before current_window is overwritten with the previous window below.
    int left = current_window.left - 1, top = current_window.top - 1;
    int right = current_window.right + 1, bottom = current_window.bottom + 1;
    for (int r = top; r <= bottom; ++r)
        std::memcpy(video_mem + video_offset(left, r), p.saved + video_offset(left, r),
                    size_t(right - left + 1) * 2);
    ++screen_generation;
    std::free(p.saved);
    p.saved = nullptr;
    current_window = {p.prev_window[0], p.prev_window[1],  p.prev_window[2],
                      p.prev_window[3], p.prev_background, p.prev_foreground};
    window(current_window.left, current_window.top, current_window.right, current_window.bottom);
    textattr(colour(current_window.foreground, current_window.background));
    // The cursor goes back last, once the old window and colours are in force.
    cursor_move_abs(p.cursor_x, p.cursor_y);
    --popup_stack.depth;
}

void print_at(int x, int y, const char* text) {
    gotoxy(x, y);
    cputs(text);
}

// The line editor: overwrite mode at first, Ins toggles; the first key other than a movement
// replaces the text from the cursor on.
void edit_line(char* buf, int max_len, int pos) {
    // buf needs max_len + 1 bytes, since a full text still gets its terminating zero.
    edit_exit_key = 0;
    int len = int(std::strlen(buf));
    // p is 1-based and stays within 1 to len + 1, where len + 1 is the place to append; a pos past
    // the end is pulled back to it.
    int p = pos + 1 > len + 1 ? len + 1 : pos + 1;
    int row = wherey(), start = wherex() - pos;
    bool insert = false, first = true;
    auto redraw_from = [&](int from) {  // from p (1-based) to the end, a blank after it
        gotoxy(start + from - 1, row);
        for (int i = from - 1; i < len; ++i) putch(uint8_t(buf[i]));
        putch(' ');
    };
    auto delete_at = [&](int at) {
        // The count takes in the terminating zero: deleting at 2 in "abcd" moves three bytes, c, d
        // and the zero, leaving "acd".
        std::memmove(buf + at - 1, buf + at, size_t(len - at + 1));
        --len;
        redraw_from(at);
    };
    for (;;) {
        gotoxy(start + p - 1, row);
        key_string k;
        wait_key(k);
        int key = uint8_t(k[0]);
        if (key_is_extended(k)) {
            key = key_scan(k) + 128;
            first = false;
        }
        // Tested before the first-key clearing below, so leaving at once with Tab or Esc keeps the
        // text. Without edit_allow_exit both are handled like typed characters.
        if (edit_allow_exit && (key == 9 || key == 27)) {
            edit_exit_key = int16_t(key);
            break;
        }
        // With "9600" and p at 1, typing 2 first deletes all four characters, then appends, giving
        // "2". Enter is exempt and accepts the text as it stands; an extended key has already
        // cleared first.
        if (first && key != 13) {
            while (len >= p) delete_at(len);
        }
        first = false;
        if (key == 13) break;
        if (key == 8) {
            if (p > 1) delete_at(--p);
        } else if (key == scan::HOME + 128) {
            p = 1;
        } else if (key == scan::LEFT + 128) {
            if (p > 1) --p;
        } else if (key == scan::RIGHT + 128) {
            if (p <= len) ++p;
        } else if (key == scan::END + 128) {
            p = len + 1;
        } else if (key == scan::INS + 128) {
            insert = !insert;
            insert ? cursor_insert() : cursor_normal();
        } else if (key == scan::DEL + 128) {
            if (len > 0 && p <= len) delete_at(p);
        } else if (key == scan::CTRL_END + 128 || key == scan::CTRL_HOME + 128) {
            if (key == scan::CTRL_HOME + 128) p = 1;
            while (len >= p) delete_at(len);
        } else if (key >= 128 + 1 && key_is_extended(k)) {
            // other extended keys edit nothing
        } else if (!insert) {
            if (p <= len) {
                buf[p - 1] = char(key);
            } else if (len < max_len) {
                buf[len++] = char(key);
                buf[len] = 0;
            } else {
                // The text is full and the cursor is at its end: the key is dropped without being
                // echoed or moving p.
                continue;
            }
            gotoxy(start + p - 1, row);
            putch(uint8_t(key));
            ++p;
        } else if (len < max_len) {
            // Moves the tail and its zero up by one: in "abc" with p at 2, three bytes move. len
            // must grow before the redraw, which prints up to len.
            std::memmove(buf + p, buf + p - 1, size_t(len - p + 2));
            buf[p - 1] = char(key);
            ++len;
            redraw_from(p);
            ++p;
        }
    }
    cursor_normal();
    // The permission lasts for one edit; a caller must set it again before the next.
    edit_allow_exit = 0;
}

// x is the column of character pos, not of the text's start: x 20 with pos 3 puts the start at 17.
// The text itself is not printed here. A true result means Esc, but changes made before it remain
// in buf.
bool edit_field_at(int x, int y, char* buf, int max_len, int pos) {
    edit_allow_exit = 1;
    gotoxy(x, y);
    edit_line(buf, max_len, pos);
    return edit_exit_key == 27;
}

// Esc can end this edit only if the caller set edit_allow_exit beforehand.
bool edit_shown(char* buf, int max_len, int pos) {
    cputs(buf);
    gotoxy(wherex() - int(std::strlen(buf)) + pos, wherey());
    edit_line(buf, max_len, pos);
    return edit_exit_key == 27;
}

bool alarm_short(int n) {
    // A pair of tones lasts about 60 ms, so n = 1 gives 15 pairs or 0.9 s, and 0 gives 75 pairs or
    // 4.5 s. A negative n plays nothing and returns false.
    int pairs = n ? n * 15 : 75;
    int f = alarm_tone;
    bool keyed = false;
    for (int i = 0; i < pairs && !keyed; ++i) {
        if (!quiet_mode) speaker_on(f);
        // The delays run in quiet mode too, so the alarm still waits as long for a key.
        delay_ms(30);
        if (!quiet_mode) speaker_on(2 * f + f / 2);
        delay_ms(30);
        if (key_ready()) {
            key_string k;
            // Takes the key that ended the alarm, so that it does not reach the next reader.
            get_key(k);
            keyed = true;
        }
    }
    speaker_off();
    return keyed;
}
