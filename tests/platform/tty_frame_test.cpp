// The host terminal's frames, replayed through libvterm: after every frame the terminal
// shows exactly the cells (glyph, colours, blink) and the cursor, whatever came before it.
#include "platform/tty_frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include <cstring>
#include <string>

#include "platform/cp437.h"

// Last: its capability macros (bell, lines ...) would rename libvterm's fields.
#include <term.h>

namespace {

// The caps of a terminfo entry shipped with ncurses-base.
tty_caps caps_of(const char* term) {
    tty_caps caps;
    int fd = open("/dev/null", O_WRONLY);
    int err = 0;
    EXPECT_EQ(setupterm(term, fd, &err), 0) << term;
    tty_caps_load(caps);
    del_curterm(cur_term);
    close(fd);
    return caps;
}

// A terminal of 25 rows that is fed the frames.
struct replay {
    VTerm* vt = vterm_new(SCREEN_ROWS, SCREEN_COLS);
    VTermScreen* screen;
    replay() {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~replay() { vterm_free(vt); }
    void feed(const std::string& s) { vterm_input_write(vt, s.data(), s.size()); }
    VTermScreenCell cell(int row, int col) {
        VTermScreenCell c;
        vterm_screen_get_cell(screen, VTermPos{row, col}, &c);
        return c;
    }
    VTermPos cursor() {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &p);
        return p;
    }
};

int colour_index(const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }

// The PC's colours 0 to 15 as the terminal's numbers.
int ansi_of(int pc) {
    static const int to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return to_ansi[pc & 7] + (pc & 8);
}

// Every cell of the first `rows` rows as a terminal with `colours` shows the cells.
void expect_shows(replay& t, const uint8_t* cells, int rows, int colours, const char* when) {
    int wrong = 0;
    for (int r = 0; r < rows && wrong < 5; ++r)
        for (int c = 0; c < SCREEN_COLS && wrong < 5; ++c) {
            uint8_t ch = cells[(r * SCREEN_COLS + c) * 2],
                    attr = cells[(r * SCREEN_COLS + c) * 2 + 1];
            VTermScreenCell got = t.cell(r, c);
            int fg = attr & 15, bg = attr >> 4 & 7;
            bool ok = got.chars[0] == uint32_t(cp437_unicode[ch]) && got.attrs.blink == (attr >> 7);
            if (colours == 16)
                ok = ok && colour_index(got.fg) == ansi_of(fg) &&
                     colour_index(got.bg) == ansi_of(bg) && !got.attrs.bold;
            if (colours == 8)
                ok = ok && colour_index(got.fg) == ansi_of(fg & 7) &&
                     colour_index(got.bg) == ansi_of(bg) && got.attrs.bold == (fg >> 3);
            if (colours == 0)
                ok = ok && got.attrs.bold == (fg >> 3) &&
                     got.attrs.reverse == (bg != 0 && (fg & 7) != bg);
            if (!ok) {
                ++wrong;
                ADD_FAILURE() << when << ": row " << r + 1 << " column " << c + 1 << " shows U+"
                              << std::hex << got.chars[0] << " fg " << colour_index(got.fg)
                              << " bg " << colour_index(got.bg) << " bold " << int(got.attrs.bold)
                              << ", the cell is " << int(ch) << "/" << int(attr);
            }
        }
}

struct lcg {
    uint32_t s = 4711;
    uint32_t next() { return s = s * 1103515245u + 12345u, s >> 8; }
};

// A frame with a given share of the cells changed, in runs with gaps of every width.
void change_some(uint8_t* cells, lcg& r, int percent) {
    for (int i = 0; i < SCREEN_COLS * SCREEN_ROWS; ++i) {
        if (int(r.next() % 100) >= percent) continue;
        int run = 1 + int(r.next() % 8);
        uint8_t attr = uint8_t(r.next());
        for (int k = 0; k < run && i + k < SCREEN_COLS * SCREEN_ROWS; ++k) {
            cells[(i + k) * 2] = uint8_t(r.next());
            cells[(i + k) * 2 + 1] = r.next() % 3 ? attr : uint8_t(r.next());
        }
        i += run + int(r.next() % 7);
    }
}

struct terminal_case {
    const char* term;
    int colours;
};

class TtyFrame : public ::testing::TestWithParam<terminal_case> {};

TEST_P(TtyFrame, EveryFrameShowsTheCellsAndTheCursor) {
    tty_caps caps = caps_of(GetParam().term);
    ASSERT_EQ(caps.colours, GetParam().colours);
    replay t;
    tty_shown shown;
    uint8_t cells[SCREEN_BYTES];
    lcg r;
    for (int i = 0; i < SCREEN_BYTES; ++i) cells[i] = uint8_t(r.next());
    const int shares[] = {100, 1, 5, 30, 0, 60, 2};
    for (int frame = 0; frame < 40; ++frame) {
        if (frame > 0) change_some(cells, r, shares[frame % 7]);
        if (frame == 20) std::memmove(cells, cells + 160, SCREEN_BYTES - 160);  // a scroll
        if (frame == 30) shown.valid = false;  // after a child program had the terminal
        std::string out;
        tty_frame_draw(caps, shown, cells, SCREEN_ROWS, out);
        int row = int(r.next() % SCREEN_ROWS), col = int(r.next() % SCREEN_COLS);
        tty_frame_move(caps, shown, row, col, out);
        t.feed(out);
        std::string when = "frame " + std::to_string(frame);
        expect_shows(t, cells, SCREEN_ROWS, caps.colours, when.c_str());
        EXPECT_EQ(t.cursor().row, row) << when;
        EXPECT_EQ(t.cursor().col, col) << when;
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, TtyFrame,
                         ::testing::Values(terminal_case{"xterm-256color", 16},
                                           terminal_case{"xterm", 8}, terminal_case{"vt100", 0}),
                         [](const auto& info) {
                             std::string n = info.param.term;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// What a frame costs: nothing when nothing changed, one pen for a row in one attribute, one
// cursor move for a run of changed cells, and only the changed cells.
TEST(TtyFrameBytes, OnlyWhatChangedIsWritten) {
    tty_caps caps = caps_of("xterm-256color");
    tty_shown shown;
    uint8_t cells[SCREEN_BYTES];
    for (int i = 0; i < SCREEN_BYTES; i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
    std::string out;
    tty_frame_draw(caps, shown, cells, SCREEN_ROWS, out);
    out.clear();
    tty_frame_draw(caps, shown, cells, SCREEN_ROWS, out);
    EXPECT_EQ(out, "");

    for (int c = 0; c < SCREEN_COLS; ++c) cells[(4 * SCREEN_COLS + c) * 2] = uint8_t('A' + c % 26);
    for (int c = 0; c < SCREEN_COLS; ++c) cells[(4 * SCREEN_COLS + c) * 2 + 1] = 0x1E;
    tty_frame_draw(caps, shown, cells, SCREEN_ROWS, out);
    EXPECT_EQ(out, "\033[5;1H" + caps.pen[0x1E] +
                       "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTU"
                       "VWXYZAB");

    // Two changed cells three apart: the two between are written again, no second move.
    out.clear();
    cells[(9 * SCREEN_COLS + 10) * 2] = 0xB0;
    cells[(9 * SCREEN_COLS + 13) * 2] = 0xDB;
    tty_frame_draw(caps, shown, cells, SCREEN_ROWS, out);
    EXPECT_EQ(out, "\033[10;11H" + caps.pen[0x07] + "░  █");
}

// On a terminal that scrolls when its bottom right cell is written, that cell is left alone.
TEST(TtyFrameBytes, TheLastCellIsLeftWhereWritingItWouldScroll) {
    tty_caps caps = caps_of("ansi");
    ASSERT_TRUE(caps.last_cell_scrolls);
    tty_shown shown;
    uint8_t cells[SCREEN_BYTES];
    for (int i = 0; i < SCREEN_BYTES; i += 2) cells[i] = 'x', cells[i + 1] = 0x07;
    std::string out;
    tty_frame_draw(caps, shown, cells, SCREEN_ROWS, out);
    replay t;
    t.feed(out);
    EXPECT_EQ(t.cell(0, 0).chars[0], uint32_t('x'));
    EXPECT_EQ(t.cell(24, 78).chars[0], uint32_t('x'));
    EXPECT_EQ(t.cell(24, 79).chars[0], 0u);
    EXPECT_EQ(caps_of("xterm-256color").last_cell_scrolls, false);
}

}  // namespace
