// The review pop-up (Alt-8) and its search: both walk the blocks in memory in place, line by
// line in either direction, and never change the chain.
#include <cctype>
#include <cstring>
#include <string_view>

#include "capture/capture.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "screen/keyboard.h"
#include "screen/editor.h"
#include "screen/cursor.h"

// Draws the capture one page at a time and moves through it by key. Positions are a block and an
// index; small steps cross block borders, the line readers are built on those steps, and the
// pop-up and the search use the readers. The pop-up keeps its place in review_state: top is the
// first line on the screen, bottom the next line to draw, last_page the final page as found on
// opening. A key moves top and bottom, then the loop draws from bottom until a page is full or the
// text ends.
review_state_t review_state;

namespace {
constexpr int PAGE_LINES = 22;
constexpr int REVIEW_LINE_MAX = 256;

// A position just past a block's last character is the next block's first.
void settle(capture_pos& p) {
    while (p.block && p.index >= p.block->count && p.block->next) p = {p.block->next, 0};
}

// Needs a settled p: an index equal to count with a newer block behind it does not test as the
// end, and the byte read would be one past the text.
int peek(const capture_pos& p) { return capture_at_end(p) ? -1 : p.block->data[p.index]; }

void step(capture_pos& p) {
    ++p.index;
    settle(p);
}

// The character before p, moving p onto it; -1 (p unchanged) at the start of the text.
int step_back(capture_pos& p) {
    capture_pos q = p;
    // A loop, because an older block may be empty and its count of 0 leaves the index at 0 again.
    // From index 0 with 1024 characters in the older block, q becomes 1024 there and ends on 1023.
    while (q.index == 0) {
        if (!q.block || !q.block->prev) return -1;
        q = {q.block->prev, q.block->prev->count};
    }
    --q.index;
    p = q;
    return p.block->data[p.index];
}

// Settling both first makes the end of one block and the start of the next compare equal. A null
// block counts as the end, so it lies after every real position.
bool before_or_at(const capture_pos& a, const capture_pos& b) {
    capture_pos x = a, y = b;
    settle(x);
    settle(y);
    if (!x.block || !y.block) return !y.block;
    if (x.block->serial != y.block->serial) return x.block->serial < y.block->serial;
    return x.index <= y.index;
}

// The needle must be in capitals already; only the line is folded here. len may not exceed
// REVIEW_LINE_MAX, the room in up.
bool contains_upper(const char* line, int len, const char* upper_needle) {
    char up[REVIEW_LINE_MAX + 1];
    for (int i = 0; i < len; ++i) up[i] = char(std::toupper(uint8_t(line[i])));
    return std::string_view(up, size_t(len)).find(upper_needle) != std::string_view::npos;
}

void show_line(const char* line) {
    char out[80];
    review_prepare_line(line, out);
    cputs(out);
}

// Column after the last character on a row of the review area.
int row_end(int row) {
    int left = current_window.left, width = current_window.right - current_window.left + 1;
    int end = 0;
    for (int c = 0; c < width; ++c)
        if (cell_read(left + c, current_window.top + row - 1).ch != ' ') end = c + 1;
    return end + 1;
}

capture_pos back_lines(capture_pos p, int n) {
    for (int i = 0; i < n && capture_back_line(p); ++i) {
    }
    return p;
}
}  // namespace

bool capture_at_end(const capture_pos& p) {
    return !p.block || (p.index >= p.block->count && !p.block->next);
}

capture_pos capture_end_pos() {
    capture_block* t = capture_chain.tail;
    return {t, t ? t->count : int16_t(0)};
}

capture_pos capture_head_pos() {
    capture_pos p{capture_chain.head, 0};
    settle(p);
    return p;
}

// At the end of the text this returns 0, just as for an empty line, so callers test capture_at_end
// first. Characters that do not fit are dropped but still passed over, which keeps p on a line
// start afterwards.
int capture_read_line(capture_pos& p, char* line, int size) {
    int n = 0;
    settle(p);
    for (int c; (c = peek(p)) >= 0;) {
        step(p);
        if (c == '\r' || c == '\n') {
            int d = peek(p);
            if ((c == '\r' && d == '\n') || (c == '\n' && d == '\r')) step(p);
            break;
        }
        if (n < size - 1) line[n++] = char(c);
    }
    line[n] = 0;
    return n;
}

// In "AB", CR, LF, "CD" with p on C (index 4), the pair is stepped over to index 2, then the walk
// stops at A, index 0. With p after D, it stops at C, index 4.
bool capture_back_line(capture_pos& p) {
    settle(p);
    capture_pos q = p;
    int c = step_back(q);
    if (c < 0) return false;
    // Over the end of the previous line: one CR or LF, or a CR LF or LF CR pair.
    if (c == '\r' || c == '\n') {
        capture_pos r = q;
        int d = step_back(r);
        if ((c == '\n' && d == '\r') || (c == '\r' && d == '\n')) q = r;
    } else {
        q = p;  // p was inside a line: back to its own start first
    }
    for (;;) {
        capture_pos r = q;
        int d = step_back(r);
        if (d < 0 || d == '\r' || d == '\n') break;
        q = r;
    }
    settle(q);
    p = q;
    return true;
}

void review_prepare_line(const char* line, char* out) {
    char work[REVIEW_LINE_MAX + 1];
    int n = 0;
    for (int i = 0; line[i] && n < REVIEW_LINE_MAX; ++i) {
        char c = line[i];
        // The limit of 100 counts characters read, not kept. "ab", backspace, "c" gives "ac"; a
        // backspace with nothing before it just disappears.
        if (c == 8 && i < 100) {
            if (n > 0) --n;
        } else {
            work[n++] = c;
        }
    }
    int o = 0;
    for (int i = 0; i < n && o < 77; ++i) {
        if (work[i] == '\t') {
            for (int k = 0; k < 8 && o < 77; ++k) out[o++] = ' ';
        } else {
            out[o++] = work[i];
        }
    }
    out[o] = 0;
}

int search_capture(char* search_text, char* line) {
    review_state_t& r = review_state;
    {
        popup_scope box(1, 9, 80, 13, "Search Capture Buffer");
        gotoxy(1, 2);
        cprintf(" Search for: %s", search_text);
        edit_allow_exit = 1;
        edit_line(search_text, 60, int(std::strlen(search_text)));
    }
    if (edit_exit_key == 27) return 0;
    for (char* c = search_text; *c; ++c) *c = char(std::toupper(uint8_t(*c)));

    capture_pos p = r.top;
    capture_read_line(p, line, REVIEW_LINE_MAX);
    bool found = false;
    capture_pos hit{};
    {
        popup_scope box(20, 9, 60, 13, "");
        gotoxy(12, 2);
        cputs("S E A R C H I N G");
        cursor_hide();
        while (!capture_at_end(p)) {
            capture_pos start = p;
            int n = capture_read_line(p, line, REVIEW_LINE_MAX);
            if (contains_upper(line, n, search_text)) {
                found = true;
                hit = start;
                break;
            }
        }
        // Then from the start of the text round to the line at the top of the screen.
        for (p = capture_head_pos(); !found && !capture_at_end(p);) {
            capture_pos start = p;
            int n = capture_read_line(p, line, REVIEW_LINE_MAX);
            if (contains_upper(line, n, search_text)) {
                found = true;
                hit = start;
            }
            // Tested after the comparison, so the top line itself is still searched, as the last
            // one.
            if (before_or_at(r.top, start)) break;
        }
        cursor_restore();
    }
    if (!found) return 0;
    clrscr();
    r.top = r.bottom = hit;
    return 1;
}

void review_capture() {
    if (capture_state == 0) return;
    review_state_t& r = review_state;
    r.search_text[0] = 0;
    popup_scope box(1, 1, 80, 24, "Review Capture Buffer");
    full_screen_begin();
    gotoxy(6, 24);
    print_highlighted(
        "\x11 [Home], [End], [PgUp] Backup, [PgDn] Forward, [L]ocate, [Esc] Exit \x10");
    full_screen_end();
    clrscr();

    capture_pos end = capture_end_pos();
    capture_pos start = end;
    int back = 0;
    while (back < PAGE_LINES && capture_back_line(start)) ++back;
    if (back < PAGE_LINES) start = capture_head_pos();
    r.top = r.bottom = r.last_page = start;
    r.lines_shown = 0;

    char line[REVIEW_LINE_MAX + 1];
    int rows = 0;  // lines on the screen since it was cleared (at most a page)
    bool wait_only = false;
    auto restart = [&](capture_pos at) {
        clrscr();
        r.top = r.bottom = at;
        rows = 0;
    };
    for (;;) {
        if (!wait_only) {
            if (!capture_at_end(r.bottom)) {
                capture_read_line(r.bottom, line, sizeof line);
                // The break goes before a line, not after it, so a full page does not scroll its
                // first row away.
                if (rows > 0) cputs("\r\n");
                show_line(line);
                if (rows < PAGE_LINES) ++rows;
                ++r.lines_shown;
            } else {
                r.lines_shown = PAGE_LINES;
                // A short last page scrolls only part of the screen, so top must be corrected.
                // With 50 lines and 18 to 39 shown, PgDn draws 40 to 50 and leaves 29 to 50
                // visible, which is last_page.
                if (rows >= PAGE_LINES) r.top = r.last_page;
            }
            if (r.lines_shown <= PAGE_LINES - 1) continue;
        }
        wait_only = false;
        r.lines_shown = 0;
        key_string k;
        wait_key(k);
        // Scan codes and capital letters share one switch: 76 is keypad 5 as well as L.
        int key = key_is_extended(k) ? uint8_t(k.buf[1]) : std::toupper(uint8_t(k.buf[0]));
        if (!key_is_extended(k) && key == 27) break;
        switch (key) {
            case 71:  // Home
                restart(capture_head_pos());
                break;
            case 72: {  // Up
                capture_pos t = r.top;
                if (!capture_back_line(t)) {
                    restart(capture_head_pos());
                    break;
                }
                r.top = t;
                gotoxy(1, 1);
                insline();
                capture_pos q = t;
                capture_read_line(q, line, sizeof line);
                show_line(line);
                // On a full page the inserted row pushes the lowest one out, so bottom steps back
                // to have that line drawn again later.
                if (rows >= PAGE_LINES)
                    capture_back_line(r.bottom);
                else
                    ++rows;
                // Leaves the cursor on the last row in use, where the line break before the next
                // page's first line expects it.
                gotoxy(row_end(rows), rows);
                wait_only = true;
                break;
            }
            case 73:  // PgUp
                restart(back_lines(r.top, PAGE_LINES));
                break;
            case 76:  // Keypad 5, Locate
                if (search_capture(r.search_text, line)) {
                    // The search has already cleared the window and set top and bottom, so only
                    // the row count is left to reset.
                    rows = 0;
                } else {
                    wait_only = true;
                }
                break;
            case 79:  // End
                restart(r.last_page);
                break;
            case 80:  // Down
                if (!capture_at_end(r.bottom)) {
                    gotoxy(1, 1);
                    delline();
                    capture_pos t = r.top;
                    capture_read_line(t, line, sizeof line);
                    r.top = t;
                    capture_read_line(r.bottom, line, sizeof line);
                    gotoxy(1, PAGE_LINES);
                    show_line(line);
                    rows = PAGE_LINES;
                }
                wait_only = true;
                break;
            default:  // PgDn and every other key: the next page follows
                // The page is not cleared: its lines scroll up as the next ones arrive. At the end
                // of the text top stays, since nothing new will be drawn.
                if (!capture_at_end(r.bottom)) r.top = r.bottom;
                break;
        }
    }
}
