// Pop-up windows: frames, titles, the covered screen coming back, the exploding animation.
#include <cstring>

#include "screen/statusline.h"
#include "screen/terminal.h"
#include "windows_fixture.h"
#include "support/test_names.h"

namespace {

// Screen, colour, cursor and window state at one moment, so that a test can compare the state
// before a pop-up opens with the state after it closes.
struct snapshot {
    // 24 rows of 80 cells at two bytes each, character and attribute: 24 * 80 * 2 = 3840. Row 25
    // is left out, so a change on the status line does not show in a comparison.
    uint8_t cells[3840];
    uint8_t attr;
    int col, row;
    window_state win;
    text_info ti;
};

snapshot take() {
    snapshot s;
    std::memcpy(s.cells, video_mem, sizeof s.cells);
    s.attr = current_attr();
    s.col = cursor_col();
    s.row = cursor_row();
    s.win = current_window;
    gettextinfo(&s.ti);
    return s;
}

// The level names the window in a failure message, since the same checks run for several depths.
// Of the text_info, the four edges are compared and nothing else.
void expect_same(const snapshot& a, const snapshot& b, const char* level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(0, std::memcmp(a.cells, b.cells, sizeof a.cells));
    EXPECT_EQ(a.attr, b.attr);
    EXPECT_EQ(a.col, b.col);
    EXPECT_EQ(a.row, b.row);
    // Compared as raw bytes, so a field added to window_state is covered without a change here.
    EXPECT_EQ(0, std::memcmp(&a.win, &b.win, sizeof a.win));
    EXPECT_EQ(a.ti.left, b.ti.left);
    EXPECT_EQ(a.ti.top, b.ti.top);
    EXPECT_EQ(a.ti.right, b.ti.right);
    EXPECT_EQ(a.ti.bottom, b.ti.bottom);
}

// A screen where every cell differs from its neighbours, in many colours.
void fill_pattern() {
    // Characters run from 33 to 122, so no cell is blank. A step right adds 1 to the attribute and
    // a step down adds 1 as well, so cells put back one place off show up as a difference.
    for (int r = 1; r <= 24; ++r)
        for (int c = 1; c <= 80; ++c)
            cell_write(c, r, uint8_t(33 + (r * 7 + c) % 90), uint8_t(r + c));
}

// With no pop-up open, the active window must span all 80 columns and the rows that term_region
// reports at that moment.
void expect_terminal_region(const text_info& ti) {
    int top = 0, bottom = 0;
    term_region(&top, &bottom);
    EXPECT_EQ(ti.left, 1);
    EXPECT_EQ(ti.right, 80);
    EXPECT_EQ(ti.top, top);
    EXPECT_EQ(ti.bottom, bottom);
}

using popup_test = windows_fixture;

TEST_F(popup_test, title_is_centred_between_triangles) {
    settings.WU = 14, settings.WV = 1;
    popup_open(4, 4, 77, 24, "Screen Colors");
    // The title is 13 characters, 17 with a triangle and a space on each side. The frame is 74
    // columns wide (4 to 77), which leaves 57: 28 to the left (4 to 31) and 29 to the right (49 to
    // 77).
    EXPECT_EQ(row_text(4, 32, 48), "\x11 Screen Colors \x10");
    for (int c = 32; c <= 48; ++c) EXPECT_EQ(cell_read(c, 4).attr, attr(14, 1)) << c;
    EXPECT_EQ(cell_read(31, 4).ch, 205);
    EXPECT_EQ(cell_read(49, 4).ch, 205);
    // The title has its own colours, WU on WV; the frame beside it keeps WR on WS.
    EXPECT_EQ(cell_read(31, 4).attr, attr(settings.WR, settings.WS));
}

TEST_F(popup_test, frame_and_inside) {
    settings.WR = 3, settings.WS = 4, settings.WF = 11, settings.WB = 2;
    popup_open(10, 5, 30, 9, "");
    uint8_t fa = attr(3, 4);
    EXPECT_EQ(cell_read(10, 5).ch, 213);
    EXPECT_EQ(cell_read(30, 5).ch, 184);
    EXPECT_EQ(cell_read(10, 9).ch, 212);
    EXPECT_EQ(cell_read(30, 9).ch, 190);
    for (int c = 11; c <= 29; ++c) {
        EXPECT_EQ(cell_read(c, 5).ch, 205) << "no title decoration";
        EXPECT_EQ(cell_read(c, 9).ch, 205);
        EXPECT_EQ(cell_read(c, 5).attr, fa);
    }
    for (int r = 6; r <= 8; ++r) {
        EXPECT_EQ(cell_read(10, r).ch, 179);
        EXPECT_EQ(cell_read(30, r).ch, 179);
        for (int c = 11; c <= 29; ++c) EXPECT_EQ(cell_read(c, r).attr, attr(11, 2));
    }
    EXPECT_EQ(cell_read(31, 6).attr, 7) << "nothing outside the frame";
    // The window lies one cell inside the frame on each side: 10,5 to 30,9 becomes 11,6 to 29,8.
    EXPECT_EQ(current_window.left, 11);
    EXPECT_EQ(current_window.top, 6);
    EXPECT_EQ(current_window.right, 29);
    EXPECT_EQ(current_window.bottom, 8);
    EXPECT_EQ(current_window.foreground, 11);
    EXPECT_EQ(current_window.background, 2);
    EXPECT_EQ(current_attr(), attr(11, 2));
    // cursor_col and cursor_row count from the screen's corner, not the window's, so the home
    // position reads 11,6.
    EXPECT_EQ(cursor_col(), 11);
    EXPECT_EQ(cursor_row(), 6);
    // Output stays inside: the window scrolls, the frame does not move.
    for (int i = 0; i < 5; ++i) cputs("a line that is longer than the window is wide\n");
    // Five lines of 45 characters went into a window 19 wide and 3 high, enough to wrap and scroll
    // many times over.
    EXPECT_EQ(cell_read(10, 6).ch, 179);
    EXPECT_EQ(cell_read(30, 8).ch, 179);
    EXPECT_EQ(row_text(9, 11, 13), "\xcd\xcd\xcd");
}

// Both ways of saving the covered cells: through the video BIOS one cell at a time, and by
// copying rows of video memory.
class nesting_test : public windows_fixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(nesting_test, three_deep_restores_each_level) {
    settings.SO = GetParam();
    fill_pattern();
    window(1, 3, 80, 20);  // a terminal region of its own
    textattr(0x1e);
    gotoxy(9, 5);
    snapshot s0 = take();

    popup_open(2, 2, 60, 20, "One");
    cputs("first level text");
    textattr(0x4f);
    gotoxy(3, 4);
    // Taken after writing, recolouring and moving the cursor: closing the next window must bring
    // back this later state, not the one the first window had when it opened.
    snapshot s1 = take();

    popup_open(20, 6, 79, 23, "Two");
    print_highlighted("[A]dd, [D]elete");
    gotoxy(5, 2);
    snapshot s2 = take();

    // Overlaps both windows below and reaches row 1 and column 80, which neither of them touches,
    // so its saved cells mix pattern, frames and text.
    popup_open(40, 1, 80, 12, "Three");
    cputs("top");
    EXPECT_EQ(popup_stack.depth, 3);

    popup_close();
    expect_same(s2, take(), "second");
    popup_close();
    expect_same(s1, take(), "first");
    popup_close();
    // Back at the terminal: its scrolling region.
    EXPECT_EQ(0, std::memcmp(s0.cells, video_mem, 3840));
    EXPECT_EQ(current_attr(), s0.attr);
    EXPECT_EQ(cursor_col(), s0.col);
    EXPECT_EQ(cursor_row(), s0.row);
    // The edges are checked against term_region and not against s0, which is why expect_same is
    // not used for this last level.
    text_info ti;
    gettextinfo(&ti);
    expect_terminal_region(ti);
    EXPECT_EQ(popup_stack.depth, 0);
    // A closed slot must not keep a pointer to its saved cells.
    EXPECT_EQ(popup_stack.slot[0].saved, nullptr);

    snapshot before = take();
    popup_close();  // none open: nothing happens
    expect_same(before, take(), "closing none");
}

INSTANTIATE_TEST_SUITE_P(save_paths, nesting_test, ::testing::Values("TRUE", "MIXED"),
                         [](const auto& info) { return test_name(info.param); });

// The fixture starts with the normal shape, so insert and hidden both show that the shape is
// carried through and not merely reset.
TEST_F(popup_test, bios_path_keeps_the_cursor_shape) {
    settings.SO = "TRUE";
    cursor_insert();
    popup_open(5, 5, 20, 10, "");
    popup_close();
    EXPECT_EQ(get_cursor_shape(), cursor_shape::insert);
    cursor_hide();
    popup_open(5, 5, 20, 10, "");
    popup_close();
    EXPECT_EQ(get_cursor_shape(), cursor_shape::hidden);
}

TEST_F(popup_test, closing_asks_for_a_status_redraw) {
    popup_open(5, 5, 20, 10, "");
    // Cleared after the open, so the 15 below can come from the close alone.
    status_redraw = 0;
    popup_close();
    EXPECT_EQ(status_redraw, 15);
}

TEST_F(popup_test, close_all_empties_the_stack) {
    fill_pattern();
    snapshot s0 = take();
    // Each window is shifted one column and one row from the last, the fifth covering 5,5 to
    // 64,20. The pattern returns whole if the saved areas are put back from the top of the stack
    // down.
    for (int i = 0; i < 5; ++i) popup_open(1 + i, 1 + i, 60 + i, 20, "W");
    popup_close_all();
    EXPECT_EQ(popup_stack.depth, 0);
    EXPECT_EQ(0, std::memcmp(s0.cells, video_mem, 3840));
}

TEST_F(popup_test, scoped_window_closes_itself) {
    fill_pattern();
    snapshot s0 = take();
    {
        // The scope's destructor closes the window at the closing brace; no popup_close is called
        // here.
        popup_scope w(5, 5, 30, 12, "Scoped");
        EXPECT_EQ(popup_stack.depth, 1);
        cputs("inside");
    }
    EXPECT_EQ(popup_stack.depth, 0);
    EXPECT_EQ(0, std::memcmp(s0.cells, video_mem, 3840));
}

TEST_F(popup_test, full_screen_and_back) {
    settings.FG = 2, settings.BG = 1;
    popup_open(10, 5, 40, 15, "");
    gotoxy(4, 3);
    int col = cursor_col(), row = cursor_row();
    uint8_t a = current_attr();
    full_screen_begin();
    EXPECT_EQ(current_attr(), attr(2, 1));
    print_at(1, 25, "status");
    EXPECT_EQ(row_text(25, 1, 6), "status");
    full_screen_end();
    // The end must find the pop-up's inside again, 11,6 to 39,14 for a frame of 10,5 to 40,15,
    // along with its colour and cursor.
    text_info ti;
    gettextinfo(&ti);
    EXPECT_EQ(ti.left, 11);
    EXPECT_EQ(ti.top, 6);
    EXPECT_EQ(ti.right, 39);
    EXPECT_EQ(ti.bottom, 14);
    EXPECT_EQ(current_attr(), a);
    EXPECT_EQ(cursor_col(), col);
    EXPECT_EQ(cursor_row(), row);
    popup_close();
    // With the stack empty there is no pop-up to return to, so the same pair of calls must end in
    // the terminal's region.
    full_screen_begin();
    full_screen_end();
    gettextinfo(&ti);
    expect_terminal_region(ti);
}

TEST_F(popup_test, no_window_reaches_the_status_line) {
    for (int c = 1; c <= 80; ++c) cell_write(c, 25, 'S', 0x70);
    // The frame asked for includes row 25, yet that row must still hold its text after the close.
    popup_open(1, 1, 80, 25, "");
    popup_close();
    EXPECT_EQ(row_text(25, 1, 80), std::string(80, 'S'));
}

TEST_F(popup_test, exploding_window_ends_as_a_plain_one) {
    settings.EW = "TRUE";
    settings.WB = 1, settings.WV = 5;
    popup_open(10, 4, 60, 20, "Boom");
    for (int r = 5; r <= 19; ++r)
        for (int c = 11; c <= 59; ++c)
            ASSERT_EQ(cell_read(c, r).attr, attr(settings.WF, 1)) << c << "," << r;
    EXPECT_EQ(cell_read(10, 4).ch, 213);
    EXPECT_EQ(cell_read(60, 20).ch, 190);
    // The cells just outside the left and right edges keep attribute 7, so no frame of the
    // animation has left anything there.
    EXPECT_EQ(cell_read(9, 12).attr, 7);
    EXPECT_EQ(cell_read(61, 12).attr, 7);
}

// The whistle ticks once per frame row, so its tones count the frames drawn.
TEST_F(popup_test, exploding_animation_frames) {
    settings.EW = "TRUE";
    settings.WN = "FALSE";
    popup_open(10, 5, 12, 15, "");  // width 3: the final frame only
    // Rows 5 to 15 are 11 frame rows, the top and bottom edges plus 9 between them, and so 11
    // tones. The last is ten steps of 10 Hz above the first: 123 + 100 = 223.
    ASSERT_EQ(speaker.tones.size(), 2u + 9u);
    EXPECT_EQ(speaker.tones.front().hz, 123);
    EXPECT_EQ(speaker.tones.back().hz, 123 + 10 * 10);
    popup_close();
    speaker.tones.clear();
    popup_open(10, 5, 50, 15, "");
    // The height is the same, so the final frame accounts for 11 tones again; anything beyond that
    // comes from smaller frames drawn before it.
    EXPECT_GT(speaker.tones.size(), 2u + 9u);
}

TEST_F(popup_test, too_deep_is_a_fatal_stop) {
    // The loop opens one window more than there are slots. EXPECT_EXIT runs it in a child process,
    // so the exit does not end the test program and this process's stack stays empty.
    EXPECT_EXIT(
        {
            for (int i = 0; i <= POPUP_SLOTS; ++i) popup_open(1, 1, 80, 24, "");
        },
        ::testing::ExitedWithCode(1), "Out of Memory!!!");
}

TEST_F(popup_test, fatal_no_memory_message) {
    EXPECT_EXIT(fatal_no_memory(), ::testing::ExitedWithCode(1), "Out of Memory!!!");
}

}  // namespace
