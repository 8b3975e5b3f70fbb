// The one-line input editor and its wrappers: text fields, numbers, yes-or-no answers.
#include "screen/editor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/keys.h"
#include "platform/screen.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/popup.h"

int16_t edit_allow_exit = 0;
int16_t edit_exit_key = 0;
uint8_t edit_mask_char = 0;

namespace {

// The field being edited, on one screen row. Its place is fixed in absolute cells when the
// edit starts, so a pop-up that comes and goes meanwhile (the screen blanker) cannot move it.
struct field_state {
    char* buf;
    int max_len;
    int p;     // cursor, 1-based index into the text (1 .. length + 1)
    int col0;  // screen column of the text's first character
    int row;
    int left, right;  // the text window's columns
    bool insert;
    // A field that scrolls: width cells from column base show the text from character
    // off + 1 on. Its cells are then left..right, and col0 moves left as the text scrolls.
    int width;  // 0: no scrolling, the field runs to the window's edge
    int base;
    int off;
};

// Echo writes the cell itself, in the current colours: a field ending in the window's last
// column must not wrap or scroll, and control characters typed as text show their glyphs.
void show_char(const field_state& f, int i, uint8_t ch) {
    int col = f.col0 + i - 1;
    if (col < f.left || col > f.right) return;
    // 0 blanks a cell; a masked field shows every character as the mask.
    uint8_t shown = ch == 0 ? ' ' : edit_mask_char ? edit_mask_char : ch;
    cell_write(col, f.row, shown, current_attr());
}

int length(const field_state& f) { return int(std::strlen(f.buf)); }

// Redraw from index i (1-based) to the end, then blank the cells of the lost characters.
void redraw_from(const field_state& f, int i, int blanks) {
    int len = length(f);
    for (int k = i; k <= len; ++k) show_char(f, k, uint8_t(f.buf[k - 1]));
    for (int k = 0; k < blanks; ++k) show_char(f, len + 1 + k, 0);
}

// A scrolling field shows width cells of a longer text: the part around the cursor.
void redraw_view(const field_state& f) {
    int len = length(f);
    for (int k = 1; k <= f.width; ++k) {
        int i = f.off + k;
        show_char(f, i, i <= len ? uint8_t(f.buf[i - 1]) : uint8_t(' '));
    }
}

void follow_cursor(field_state& f) {
    if (f.width <= 0) return;
    int off = f.off;
    if (f.p - off < 1) off = f.p - 1;
    if (f.p - off > f.width) off = f.p - f.width;
    if (off != f.off) {
        f.off = off;
        f.col0 = f.base - off;
        redraw_view(f);
    }
}

void place_cursor(const field_state& f) {
    int col = f.col0 + f.p - 1;
    if (col > f.right) col = f.right;
    if (col < f.left) col = f.left;
    cursor_move_abs(col, f.row);
}

void delete_at(field_state& f, int i) {
    std::memmove(f.buf + i - 1, f.buf + i, std::strlen(f.buf + i - 1));
    redraw_from(f, i, 1);
}

void delete_to_end(field_state& f) {
    while (length(f) >= f.p) {
        f.buf[length(f) - 1] = 0;
        show_char(f, length(f) + 1, 0);
    }
}

void type_char(field_state& f, uint8_t c) {
    int len = length(f);
    if (!f.insert) {
        if (f.p <= len) {
            f.buf[f.p - 1] = char(c);
        } else if (len < f.max_len) {
            f.buf[len] = char(c);
            f.buf[len + 1] = 0;
        } else {
            return;
        }
        show_char(f, f.p, c);
        ++f.p;
        return;
    }
    if (len >= f.max_len) return;
    std::memmove(f.buf + f.p, f.buf + f.p - 1, size_t(len - f.p + 2));
    f.buf[f.p - 1] = char(c);
    redraw_from(f, f.p, 0);
    ++f.p;
}

void edit_key(field_state& f, bool ext, uint8_t c) {
    int len = length(f);
    if (ext) {
        switch (c) {
            case scan::HOME:
                f.p = 1;
                break;
            case scan::LEFT:
                if (f.p > 1) --f.p;
                break;
            case scan::RIGHT:
                if (f.p <= len) ++f.p;
                break;
            case scan::END:
                f.p = len + 1;
                break;
            case scan::INS:
                f.insert = !f.insert;
                if (f.insert)
                    cursor_insert();
                else
                    cursor_normal();
                break;
            case scan::DEL:
                if (len > 0 && f.p <= len) delete_at(f, f.p);
                break;
            case scan::CTRL_END:
                delete_to_end(f);
                break;
            case scan::CTRL_HOME:
                f.p = 1;
                delete_to_end(f);
                break;
            default:
                break;  // other extended keys put no text into a field
        }
        return;
    }
    if (c == 8) {
        if (f.p > 1) {
            --f.p;
            delete_at(f, f.p);
        }
        return;
    }
    type_char(f, c);
}

}  // namespace

void edit_line(char* buf, int max_len, int pos) { edit_line_view(buf, max_len, pos, 0); }

void edit_line_view(char* buf, int max_len, int pos, int width) {
    text_info ti;
    gettextinfo(&ti);
    field_state f{buf,          max_len, pos + 1,  cursor_col() - pos,
                  cursor_row(), ti.left, ti.right, false};
    if (width > 0) {
        f.width = width;
        f.base = f.col0;
        f.off = 0;
        f.left = f.base;
        f.right = f.base + width - 1 < ti.right ? f.base + width - 1 : ti.right;
    }
    int len = length(f);
    if (f.p > len + 1) f.p = len + 1;
    if (f.p < 1) f.p = 1;
    edit_exit_key = 0;
    bool first = true;
    cursor_normal();
    for (;;) {
        follow_cursor(f);
        place_cursor(f);
        key_string k;
        wait_key(k);
        bool ext = key_is_extended(k);
        uint8_t c = ext ? key_scan(k) : uint8_t(k.buf[0]);
        if (ext) first = false;
        if (!ext && edit_allow_exit && (c == 9 || c == 27)) {
            edit_exit_key = c;
            break;
        }
        if (!ext && c == 13) {
            // A macro paused for input goes on typing into this same field.
            if (key_seams.edit_resume && key_seams.edit_resume()) {
                f.insert = false;
                cursor_normal();
                continue;
            }
            break;
        }
        if (first) delete_to_end(f);  // typing at once replaces the old value
        first = false;
        edit_key(f, ext, c);
    }
    cursor_normal();
    edit_allow_exit = 0;
    if (f.width > 0 && f.off > 0) {  // the field shows its text from the start again
        f.off = 0;
        f.col0 = f.base;
        redraw_view(f);
    }
    place_cursor(f);
}

bool edit_field_at(int x, int y, char* buf, int max_len, int pos) {
    edit_allow_exit = 1;
    gotoxy(x, y);
    edit_line(buf, max_len, pos);
    return edit_exit_key == 27;
}

bool edit_field(char* buf, int max_len, int pos) {
    edit_allow_exit = 1;
    edit_line(buf, max_len, pos);
    return edit_exit_key == 27;
}

bool edit_shown(char* buf, int max_len, int pos) {
    int x = wherex(), y = wherey();
    cputs(buf);
    gotoxy(x + pos, y);
    return edit_field(buf, max_len, pos);
}

void edit_number(int16_t* value, int max_len) {
    char buf[32];
    if (max_len > 30) max_len = 30;
    std::snprintf(buf, sizeof buf, "%d", int(*value));
    buf[max_len > 0 ? max_len : 0] = 0;
    edit_line(buf, max_len, 0);
    *value = int16_t(std::atoi(buf));
}

int which_one_key(int x, int y, bool two_digits) {
    gotoxy(x, y);
    clreol();
    key_string k;
    wait_key(k);
    if (k.size() != 1) return 0;
    char c = k[0];
    if (c == 13 || c == 27) return -1;
    if (c < '1' || c > '9') return 0;
    if (!two_digits) return c - '0';
    char num[3] = {c, 0, 0};
    edit_shown(num, 2, 1);
    return std::atoi(num);
}

int ask_yes_no() {
    int x = wherex(), y = wherey();
    for (;;) {
        char buf[4] = "";
        gotoxy(x, y);
        cputs("   ");
        gotoxy(x, y);
        bool esc = edit_field(buf, 3, 0);
        if (esc) return 27;
        char c = buf[0];
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (c == 0) return 13;
        if (c == 'Y' || c == 'N') {
            print_at(x, y, c == 'Y' ? "Y" : "N");
            return c;
        }
    }
}

int ask_key_yes_no() {
    int x = wherex(), y = wherey();
    clreol();
    for (;;) {
        gotoxy(x, y);
        key_string k;
        wait_key(k);
        if (key_is_extended(k)) continue;
        uint8_t c = uint8_t(k.buf[0]);
        if (c >= 'a' && c <= 'z') c = uint8_t(c - 32);
        if (c == 27) return 27;
        if (c >= 32) putch(c);
        if (c == 'Y' || c == 'N') return c;
    }
}
