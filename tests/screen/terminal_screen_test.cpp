// Cells and cursor after byte scripts, one behaviour a row: erase, scroll regions, wrapping,
// tabs, line drawing, cursor moves, insert and delete, the sequence limits, monitor mode.
#include <string>
#include <vector>

#include "terminal_support.h"

namespace {

// Feeds host bytes to the emulator and compares the cells, the cursor and the mode state they
// leave behind. Behaviour that one script and one final screen can show sits in the screen_cases
// table, which a single parameterised test runs through, one test for each entry. The separate
// tests after it need checks between feeds, console calls made behind the emulator's back, or a
// look at term_state and the capture. Rows are compared without their trailing blanks, so an empty
// string stands for a blank row.
struct expect_row {
    int row;
    std::string text;
};

// Only the rows listed are compared; an entry with an empty list checks the cursor alone.
struct screen_case {
    const char* name;
    bool vt100;
    std::string input;
    std::vector<expect_row> rows;
    int col, line;  // cursor afterwards (absolute)
};

std::string str(int n, char c) { return std::string(size_t(n), c); }
// Has to stand before screen_cases: objects at namespace scope are initialised in the order they
// are written, and the table's strings are built from this one. Being a std::string, it also lets
// a plain literal be joined to it with +.
const std::string E = "\033";

// Positions count from 1. A clamped move shows how to read an entry: from column 70, 30 to the
// right would be 100, so the cursor stops at 80, x lands there and the wrap leaves the cursor at
// column 1 of row 3. In the last entry "first" ends on row 2, 22 line feeds reach row 24 and the
// 23rd scrolls "first" off the top. A literal is split after a hex escape when the next letter is
// a hex digit, since "\x0cd" would be read as one escape.
const std::vector<screen_case> screen_cases = {
    {"erase display 2 clears and homes", false, "abc\r\ndef" + E + "[2J", {{1, ""}, {2, ""}}, 1, 1},
    {"erase display 0 from the cursor",
     true,
     "abcdef\r\nghi\r\njkl" + E + "[2;2H" + E + "[J",
     {{1, "abcdef"}, {2, "g"}, {3, ""}},
     2,
     2},
    {"erase display 1 through the cursor column",
     true,
     "abcdef\r\nghijkl\r\nmno" + E + "[2;3H" + E + "[1J",
     {{1, ""}, {2, "   jkl"}, {3, "mno"}},
     3,
     2},
    {"erase line 1 through the cursor column",
     false,
     "abcdef" + E + "[1;4H" + E + "[1K",
     {{1, "    ef"}},
     4,
     1},
    {"erase line 0 to the end", false, "abcdef" + E + "[1;3H" + E + "[K", {{1, "ab"}}, 3, 1},
    {"erase line 2 the whole row", true, "abcdef" + E + "[1;3H" + E + "[2K", {{1, ""}}, 3, 1},
    {"column 80 wraps and CR LF adds no blank line",
     false,
     str(80, 'x') + "\r\nY",
     {{1, str(80, 'x')}, {2, "Y"}, {3, ""}},
     2,
     2},
    {"column 80 wraps and a lone LF is swallowed",
     false,
     str(80, 'x') + "\nY",
     {{1, str(80, 'x')}, {2, "Y"}},
     2,
     2},
    {"auto-wrap off overwrites column 80",
     true,
     E + "[?7l" + str(79, 'x') + "ABC",
     {{1, str(79, 'x') + "C"}, {2, ""}},
     80,
     1},
    {"LF keeps the column", false, "abc\ndef", {{1, "abc"}, {2, "   def"}}, 7, 2},
    {"tab to the next stop", false, "a\tb\tc", {{1, "a       b       c"}}, 18, 1},
    {"tab from column 75 is CR LF", false, E + "[1;75H\tZ", {{1, ""}, {2, "Z"}}, 2, 2},
    {"cleared tab stops are skipped",
     true,
     E + "[1;9H" + E + "[g\r\ta",
     {{1, str(16, ' ') + "a"}},
     18,
     1},
    {"all tab stops cleared leaves the sentinel", true, E + "[3g\ta", {{1, ""}, {2, "a"}}, 2, 2},
    {"tab stop set with ESC H", true, E + "[3g" + E + "[1;5H" + E + "H\r\tx", {{1, "    x"}}, 6, 1},
    {"line drawing in G0",
     true,
     E + "(0lqkxmj" + E + "(Bq",
     {{1, "\xDA\xC4\xBF\xB3\xC0\xD9q"}},
     8,
     1},
    {"line drawing in G1 through SO and SI", true, E + ")0\x0eq\x0fq", {{1, "\xC4q"}}, 3, 1},
    {"line drawing replaces only lower case, mixed with upper case and CP437",
     true,
     E + "(0aQq\xB0~" + E + "(Baq",
     {{1,
       "\xB1Q\xC4\xB0\xFA"
       "aq"}},
     8,
     1},
    {"text goes where relative moves put the cursor",
     false,
     E + "[5;10H" + E + "[2Ax" + E + "[3Cy" + E + "[2Dz" + E + "[1Bw",
     {{3, "         x  zy"}, {4, str(13, ' ') + "w"}},
     15,
     4},
    {"separators and missing parameters", false, E + "[;5Ha" + E + "[3;;mb", {{1, "    ab"}}, 7, 1},
    {"a parameter stops at 32767", false, E + "[99999;2Hx", {{24, " x"}}, 3, 24},
    {"cursor up at the top stays at the top", false, E + "[3;5H" + E + "[9A", {}, 5, 1},
    {"cursor right past the edge stops at 80", false, E + "[3;78H" + E + "[5C", {}, 80, 3},
    {"cursor left past the edge stops at 1", true, E + "[3;8H" + E + "[20D", {}, 1, 3},
    {"cursor down past the edge stops at 24", true, E + "[20;8H" + E + "[9B", {}, 8, 24},
    {"cursor left and down", true, E + "[3;10H" + E + "[4D" + E + "[2B", {}, 6, 5},
    {"size probe by far moves, ANSI", false, E + "[255B" + E + "[255C", {}, 80, 24},
    {"size probe by far moves, VT-100", true, E + "[255B" + E + "[255C", {}, 80, 24},
    {"size probe by a far position, ANSI", false, E + "[999;999H", {}, 80, 24},
    {"size probe by a far position, VT-100", true, E + "[999;999f", {}, 80, 24},
    {"text after a clamped move lands in column 80",
     false,
     E + "[2;70H" + E + "[30Cx",
     {{2, str(79, ' ') + "x"}},
     1,
     3},
    {"cursor position with a column past 80 stops at 80",
     false,
     E + "[3;3H" + E + "[5;90H",
     {},
     80,
     5},
    {"cursor position row beyond 24 is row 24", true, E + "[99;7H", {}, 7, 24},
    {"cursor position 0 means 1", true, E + "[5;5H" + E + "[0;0H", {}, 1, 1},
    {"delete characters", true, "abcdef" + E + "[1;2H" + E + "[2P", {{1, "adef"}}, 2, 1},
    {"delete lines in VT-100",
     true,
     "1\r\n2\r\n3" + E + "[1;1H" + E + "[M",
     {{1, "2"}, {2, "3"}, {3, ""}},
     1,
     1},
    {"insert lines", true, "1\r\n2" + E + "[1;1H" + E + "[2L", {{1, ""}, {2, ""}, {3, "1"}}, 1, 1},
    {"reverse index at the top inserts a line", true, "top" + E + "M", {{1, ""}, {2, "top"}}, 4, 1},
    {"index keeps the column", true, "ab" + E + "Dc", {{1, "ab"}, {2, "  c"}}, 4, 2},
    {"insert mode shifts the row", true, "abc" + E + "[4h" + E + "[1;2HX", {{1, "aXbc"}}, 3, 1},
    {"ESC [ ? 4 h is not insert mode", true, "abc" + E + "[?4h" + E + "[1;2HX", {{1, "aXc"}}, 3, 1},
    {"BS stops at column 1", false, "ab\b\b\bc", {{1, "cb"}}, 2, 1},
    {"DEL is ignored and FFh is a space",
     false,
     "a\x7f\xff"
     "b",
     {{1, "a b"}},
     4,
     1},
    {"control glyphs are shown", false, std::string("a\x01\x19"), {{1, "a\x01\x19"}}, 4, 1},
    {"form feed clears the window",
     false,
     "abc\x0c"
     "d",
     {{1, "d"}},
     2,
     1},
    {"a sequence broken off is shown", false, E + "[12\x01", {{1, "12\x01"}}, 4, 1},
    {"an unknown command is ignored",
     false,
     E + "[0;255;0;0tX" + E + "[5Z" + E + "[?7hY" + E + "[=7lZ",
     {{1, "XYZ"}},
     4,
     1},
    {"an unknown command is ignored in VT-100",
     true,
     E + "[1;2;3tX" + E + "[?25lY",
     {{1, "XY"}},
     3,
     1},
    {"two rows made by auto-wrap",
     false,
     str(80, '\xB0') + str(80, '\xDB') + "\r\nZ",
     {{1, str(80, '\xB0')}, {2, str(80, '\xDB')}, {3, "Z"}},
     2,
     3},
    {"ESC inside a sequence starts a new one",
     false,
     E + "[12" + E + "[2;3Hx",
     {{1, "12"}, {2, "  x"}},
     4,
     2},
    {"save and restore the cursor",
     false,
     E + "[4;6H" + E + "[s" + E + "[1;1Hab" + E + "[uX",
     {{1, "ab"}, {4, "     X"}},
     7,
     4},
    {"VT-100 save and restore with ESC 7 and ESC 8",
     true,
     E + "[4;6H" + E + "7" + E + "[1;1H" + E + "8X",
     {{4, "     X"}},
     7,
     4},
    {"ESC E feeds a line", true, "ab" + E + "Ec", {{2, "  c"}}, 4, 2},
    {"scrolling at row 24",
     false,
     "first\r\n" + std::string(23, '\n') + "last",
     {{1, ""}, {23, ""}, {24, "last"}},
     5,
     24},
};

class screen_cases_test : public terminal_test,
                          public ::testing::WithParamInterface<screen_case> {};

TEST_P(screen_cases_test, cells_and_cursor) {
    const screen_case& c = GetParam();
    // Chosen before the input, because the same bytes can mean different things: ESC [ M deletes a
    // line in VT-100 and starts music in ANSI.
    dialect(c.vt100);
    feed(c.input);
    for (const expect_row& r : c.rows) EXPECT_EQ(row(r.row), r.text) << "row " << r.row;
    EXPECT_EQ(cursor_col(), c.col);
    EXPECT_EQ(cursor_row(), c.line);
}

INSTANTIATE_TEST_SUITE_P(terminal, screen_cases_test, ::testing::ValuesIn(screen_cases),
                         [](const auto& info) {
                             std::string n;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants each one unique, so two entries must not differ in
                             // punctuation alone. "BS stops at column 1" becomes
                             // BS_stops_at_column_1. The cast keeps a negative char away from
                             // isalnum, where it would be undefined.
                             for (const char* p = info.param.name; *p; ++p)
                                 n += (std::isalnum(uint8_t(*p)) ? *p : '_');
                             return n;
                         });

TEST_F(terminal_test, erase_display_leaves_the_status_line) {
    // Row 25 is written cell by cell, past the emulator, whose own area ends at row 24.
    for (int c = 1; c <= 80; ++c) cell_write(c, 25, 'S', 0x70);
    feed("text\033[2J");
    EXPECT_EQ(row(25), std::string(80, 'S'));
    EXPECT_EQ(attr_at(1, 25), 0x70);
}

TEST_F(terminal_test, scroll_region_limits_scrolling_and_homes) {
    dialect(true);
    // Each row is addressed directly; line ends could scroll the screen while it is being filled.
    for (int r = 1; r <= 24; ++r) feed("\033[" + std::to_string(r) + ";1Hrow" + std::to_string(r));
    feed("\033[5;20r");
    EXPECT_EQ(cursor_col(), 1);
    EXPECT_EQ(cursor_row(), 1);  // origin mode off: row 1 of the screen
    int top = 0, bottom = 0;
    term_region(&top, &bottom);
    EXPECT_EQ(top, 5);
    EXPECT_EQ(bottom, 20);
    // A line feed on the bottom margin scrolls rows 5 to 20 only: row5 is lost, row6 moves up to
    // row 5, row 20 becomes blank, and rows 4 and 21 stay as they were. The cursor remains on the
    // margin.
    feed("\033[20;1H\n");
    EXPECT_EQ(row(4), "row4");
    EXPECT_EQ(row(5), "row6");
    EXPECT_EQ(row(19), "row20");
    EXPECT_EQ(row(20), "");
    EXPECT_EQ(row(21), "row21");
    EXPECT_EQ(cursor_row(), 20);
}

TEST_F(terminal_test, scroll_region_too_small_or_below_the_screen_is_ignored) {
    dialect(true);
    // The cursor is first put at column 3, because an accepted region would send it home to column
    // 1.
    feed("\033[3;3H\033[5;6r");
    int top = 0, bottom = 0;
    term_region(&top, &bottom);
    EXPECT_EQ(top, 1);
    EXPECT_EQ(bottom, 24);
    EXPECT_EQ(cursor_col(), 3);  // nothing changed, the cursor did not go home
    feed("\033[30;40r");
    term_region(&top, &bottom);
    EXPECT_EQ(top, 1);
    EXPECT_EQ(bottom, 24);
}

TEST_F(terminal_test, origin_mode_addresses_the_region) {
    dialect(true);
    feed("\033[5;20r\033[?6h");
    EXPECT_EQ(cursor_row(), 5);
    // In origin mode row 1 is the region's top, so row 2 is screen row 5 + 2 - 1 = 6. Row 17
    // further down would be 21 and is held at 20.
    feed("\033[2;3Hx");
    EXPECT_EQ(row(6), "  x");
    feed("\033[17;1H");  // beyond the region's 16 rows: its last row
    EXPECT_EQ(cursor_row(), 20);
    // Erasing the display homes the cursor too, and in origin mode home is the region's first row.
    feed("\033[2J");
    EXPECT_EQ(row(6), "");
    EXPECT_EQ(cursor_row(), 5);
}

// The starting row decides which limit holds. A move up from row 22 starts below the top margin
// and stops at 5, while one from row 2 is already above it and runs to 1. Downwards, row 2 stops
// at the bottom margin 20, but row 22 has passed it and reaches 24. Without a parameter the move
// counts as 1, and on a margin it goes nowhere.
TEST_F(terminal_test, up_and_down_stop_at_the_margins_they_start_inside) {
    struct margin_case {
        int from_row;
        const char* move;
        int to_row;
    };
    // Region 5..20: inside it the margins stop a move; above or below it the screen's edges.
    const margin_case cases[] = {
        {10, "30A", 5},  {10, "30B", 20}, {5, "A", 5},   {20, "B", 20},
        {22, "30B", 24}, {22, "30A", 5},  {2, "30A", 1}, {2, "30B", 20},
    };
    dialect(true);  // scroll regions are VT-100's
    feed("\033[5;20r");
    for (const margin_case& c : cases) {
        // Origin mode is off, so absolute addressing can reach the rows outside the region.
        feed("\033[" + std::to_string(c.from_row) + ";7H\033[" + c.move);
        EXPECT_EQ(cursor_row(), c.to_row) << c.from_row << " ESC[" << c.move;
        EXPECT_EQ(cursor_col(), 7);
    }
}

TEST_F(terminal_test, below_the_region_text_uses_the_full_area) {
    dialect(true);
    // abc goes to row 23 and def to row 24; the next line end scrolls all 24 rows, which lifts
    // them to 22 and 23 and leaves row 24 for ghi. The region itself must survive this, as the
    // last checks show.
    feed("\033[1;1Hkeep\033[5;20r\033[23;1Habc\r\ndef\r\nghi");
    EXPECT_EQ(row(23), "def");
    EXPECT_EQ(row(24), "ghi");
    EXPECT_EQ(row(22), "abc");  // the full area scrolled once
    feed("\033[10;1Hin");       // back in the region
    EXPECT_EQ(row(10), "in");
    int top = 0, bottom = 0;
    term_region(&top, &bottom);
    EXPECT_EQ(top, 5);
    EXPECT_EQ(bottom, 20);
}

// The windows layer and the status line move the console cursor and change its colour
// between received bytes; the next character must follow the console, not what the
// emulator last saw.
TEST_F(terminal_test, text_follows_the_console_moved_by_others) {
    feed("ab");
    // Moves the console directly, without a sequence the emulator could have noticed.
    gotoxy(10, 5);
    feed("c");
    EXPECT_EQ(row(5), "         c");
    textattr(0x1e);
    feed("d");
    EXPECT_EQ(attr_at(11, 5), 0x1e);
    window(1, 1, 40, 24);  // a narrower window: column 40 is its right edge
    gotoxy(39, 2);
    // e fills column 39 and f column 40, so the wrap follows the width of the window and not the
    // 80 columns of the screen.
    feed("ef");
    EXPECT_EQ(row(2), str(38, ' ') + "ef");
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(cursor_row(), 3);  // f in the last column wrapped
    EXPECT_EQ(cursor_col(), 1);
}

// Below a region, sideways moves and text use the full area, as absolute positioning does.
TEST_F(terminal_test, sideways_moves_below_the_region_keep_the_full_area) {
    dialect(true);
    // On row 22 abc leaves the cursor at column 4; 2 to the right puts x at 6, and 4 to the left
    // from 7 puts y over the c at 3, giving "aby  x". The third line end comes on row 24 and
    // scrolls everything up by one, hence row 21.
    feed("\033[5;20r\033[22;1Habc\033[2Cx\033[4Dy\r\nz\r\n\r\nv");
    EXPECT_EQ(row(21), "aby  x");  // the full area scrolled once, the region with it
    EXPECT_EQ(row(22), "z");
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(row(24), "v");
}

TEST_F(terminal_test, reverse_index_in_the_region_scrolls_only_the_region) {
    dialect(true);
    // Setting the region homes the cursor, so row 5 is addressed again before ESC M. On the top
    // margin that pushes rows 5 to 19 down by one and opens a blank row 5.
    feed("\033[4;1Hfour\033[5;1Hfive\033[20;1Htwenty\033[21;1Htwentyone\033[5;20r\033[5;1H\033M");
    EXPECT_EQ(row(4), "four");
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(row(6), "five");
    EXPECT_EQ(row(20), "");  // "twenty" went off the region's bottom
    EXPECT_EQ(row(21), "twentyone");
}

TEST_F(terminal_test, settings_apply_resets_region_and_origin) {
    dialect(true);
    feed("\033[5;20r\033[?6h");
    // The answers table in terminal_host_test.cpp calls this between its cases to get the same
    // clean region and origin mode.
    settings_apply();
    int top = 0, bottom = 0;
    term_region(&top, &bottom);
    EXPECT_EQ(top, 1);
    EXPECT_EQ(bottom, 24);
    EXPECT_EQ(term_state.origin_mode, 0);
}

TEST_F(terminal_test, reset_sequence_restores_defaults_and_clears) {
    dialect(true);
    // Text, region, auto-wrap and colours are all moved off their defaults first, so that each
    // check below can fail.
    feed("abc\033[5;20r\033[?7l\033[1;33m\033c");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(term_state.auto_wrap, 1);
    EXPECT_EQ(term_state.region_bottom, 24);
    EXPECT_EQ(current_attr(), 0x07);
}

TEST_F(terminal_test, cursor_keys_need_keypad_mode) {
    dialect(true);
    // Without keypad mode the request is ignored, not remembered: it has to be sent again after
    // ESC =. Leaving keypad mode with ESC > clears both flags.
    feed("\033[?1h");
    EXPECT_EQ(term_state.cursor_key_mode, 0);
    feed("\033=\033[?1h");
    EXPECT_EQ(term_state.cursor_key_mode, 1);
    feed("\033>");
    EXPECT_EQ(term_state.cursor_key_mode, 0);
    EXPECT_EQ(term_state.keypad_mode, 0);
}

TEST_F(terminal_test, new_line_mode_makes_lf_return_the_carriage) {
    dialect(true);
    feed("\033[20hab\ncd");
    EXPECT_EQ(row(2), "cd");
    // With the mode off again, ef follows cd on row 2 and ends at column 5; the line feed keeps
    // that column, so gh has four blanks before it.
    feed("\033[20lef\ngh");
    EXPECT_EQ(row(3), "    gh");
}

TEST_F(terminal_test, auto_linefeed_moves_down_on_cr) {
    settings.LF = "TRUE";
    term_reset();
    // No line feed is sent: each CR alone goes to column 1 of the next row, and two of them lead
    // from row 1 to row 3.
    feed("ab\rcd\r");
    EXPECT_EQ(row(1), "ab");
    EXPECT_EQ(row(2), "cd");
    EXPECT_EQ(cursor_row(), 3);
}

TEST_F(terminal_test, monitor_mode_shows_control_characters) {
    monitor_mode = 1;
    // ESC appears as ^[ and starts no sequence, so the screen is not erased. FFh becomes a space,
    // which the capture shows at its end and the trimmed row does not.
    feed("\033[2J\r\xff");
    EXPECT_EQ(row(1), "^[[2J^M");
    EXPECT_EQ(term_state.escape, 0);
    EXPECT_EQ(captured_bytes, "^[[2J^M ");
}

TEST_F(terminal_test, overlong_sequence_is_dropped) {
    // The sequence is given up after 256 of the 300 digits, and the remaining 44 are printed as
    // ordinary text.
    feed("\033[" + std::string(300, '1'));
    EXPECT_EQ(term_state.escape, 0);
    EXPECT_LE(term_state.seq_len, TERM_SEQ_MAX);
    EXPECT_EQ(row(1), std::string(300 - 256, '1'));  // what came after the cut is text
}

TEST_F(terminal_test, parameters_beyond_fifty_are_dropped) {
    std::string fifty_zeros;
    for (int i = 0; i < 50; ++i) fifty_zeros += "0;";
    // The 50 zeros use up the parameters, so 31 is the 51st and the colours stay at the reset
    // 0x07.
    feed("\033[" + fifty_zeros + "31mA");
    EXPECT_EQ(attr_at(1, 1), 0x07);  // the 51st parameter never arrived
    // Dropping the first "0;" leaves 49 zeros, which makes 31 the 50th parameter; it sets red, 4
    // in PC colours.
    std::string fortynine = fifty_zeros.substr(2);
    feed("\033[" + fortynine + "31mB");
    EXPECT_EQ(attr_at(2, 1), 0x04);  // the 50th did
    EXPECT_EQ(term_state.escape, 0);
}

TEST_F(terminal_test, capture_gets_text_line_ends_and_tab_spaces) {
    // The tab goes from column 2 to the stop at column 9 and is captured as 7 spaces. The colour
    // sequence and the bell leave nothing in the capture.
    feed("a\tb\r\n\033[1mc\x07");
    EXPECT_EQ(captured_bytes, "a       b\r\nc");
}

TEST_F(terminal_test, wrap_feeds_the_capture_a_line_end) {
    feed(std::string(80, 'x') + "\r\n");
    // The wrap after column 80 writes its own CR LF; then the host's CR is captured as it comes,
    // which gives the lone \r at the end.
    EXPECT_EQ(captured_bytes, std::string(80, 'x') + "\r\n\r");  // the owed LF is swallowed
}

}  // namespace
