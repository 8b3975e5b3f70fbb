// Split screen: the two windows, the local line and when it is sent.
#include "online_fixture.h"

namespace {
// Split-screen chat is driven through the main loop, with keys typed on one side and host text
// arriving on the other. SetUp presses Alt-7, so each test begins with both windows open: remote
// text in rows 2 to 17, and the local line from row 19 under a border that carries the character
// count. Typed text is held back until Enter or a full line, which is why the tests compare sent()
// with the screen at each stage. TearDown clears the split_screen global so that the mode cannot
// leak into the next test.
class chat_test : public online_test {
  protected:
    void SetUp() override {
        online_test::SetUp();
        press_ext(126);  // Alt-7
    }
    void TearDown() override {
        split_screen = 0;
        online_test::TearDown();
    }
    // Type keys through the main loop, one pass per key.
    void type(const std::string& text) {
        keys.push_keys(text);
        while (!keys.keys.empty()) main_tick(1);
    }
    // The count sits in the lower border, padded to three places, as in "[  5]".
    std::string line_count() { return row_text(18, 71, 75); }
};
}  // namespace

TEST_F(chat_test, draws_the_two_windows) {
    EXPECT_EQ(split_screen, 1);
    EXPECT_EQ(row_text(1, 37, 46), "[ Remote ]");
    EXPECT_EQ(row_text(18, 37, 45), "[ Local ]");
    EXPECT_EQ(uint8_t(cell_read(1, 1).ch), 196);
    EXPECT_EQ(uint8_t(cell_read(80, 18).ch), 196);
    EXPECT_EQ(line_count(), "[  0]");
    EXPECT_EQ(term_vt100(), 0);
}

TEST_F(chat_test, sends_the_line_at_enter) {
    type("hello");
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(line_count(), "[  5]");
    EXPECT_EQ(row_text(19, 1, 5), "hello");
    type(
        "\x08"
        "p\r");
    EXPECT_EQ(sent(), "hellp\r");
    EXPECT_EQ(line_count(), "[  0]");
    EXPECT_EQ(row_text(19, 1, 5), "hellp");
    EXPECT_EQ(cursor_row(), 20) << "Enter always moves to a new line locally";
    EXPECT_EQ(cursor_col(), 1);
}

TEST_F(chat_test, sends_a_full_line_at_255_characters) {
    type(std::string(254, 'x'));
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(line_count(), "[254]");
    type("y");
    // The 255th character sends the line by itself, with no carriage return added. The next check
    // expects just "z\r", so sent() reports only what is new since the last call.
    EXPECT_EQ(sent(), std::string(254, 'x') + "y");
    EXPECT_EQ(line_count(), "[  0]");
    type("z\r");
    EXPECT_EQ(sent(), "z\r");
}

TEST_F(chat_test, backspace_on_an_empty_line_keeps_the_count) {
    type("\x08\x08");
    EXPECT_EQ(line_count(), "[  0]");
    // The literal is split because c is a hex digit: "\x08c" would be read as one escape. The
    // third backspace meets an empty line and must change nothing, so only the c goes out.
    type(
        "ab\x08\x08\x08"
        "c\r");
    EXPECT_EQ(sent(), "c\r");
}

TEST_F(chat_test, received_text_goes_to_the_remote_window) {
    type("abc");
    host_says("from host");
    main_tick(1);
    EXPECT_EQ(row_text(2, 1, 9), "from host");
    EXPECT_EQ(row_text(19, 1, 3), "abc");
    // The local cursor stays where typing left it.
    type("d");
    EXPECT_EQ(row_text(19, 1, 4), "abcd");
    host_says(" more");
    main_tick(1);
    EXPECT_EQ(row_text(2, 1, 14), "from host more");
}

TEST_F(chat_test, a_status_redraw_while_reading_keeps_typing_in_the_local_window) {
    // Makes a status-line redraw happen in the middle of reading a key. If that disturbed the
    // active window or cursor, the letters would land outside row 19, so rows 2 and 17 are checked
    // to be blank.
    keys.redraw_on_read = true;
    type("ab");
    EXPECT_EQ(row_text(19, 1, 2), "ab");
    EXPECT_EQ(row_text(2), std::string(80, ' '));
    EXPECT_EQ(row_text(17), std::string(80, ' '));
    EXPECT_EQ(row_text(25, 16, 29), "\xB3 Alt-H=Help \xB3");
}

TEST_F(chat_test, remote_text_scrolls_inside_its_window) {
    std::string many;
    for (int i = 0; i < 20; ++i) many += "line\r\n";
    host_says(many);
    main_tick(1);
    EXPECT_EQ(row_text(1, 37, 46), "[ Remote ]");
    EXPECT_EQ(row_text(18, 37, 45), "[ Local ]");
    // Twenty lines do not fit in the 16 rows of the window. The last line break leaves the cursor
    // on an empty row 17, so the newest text is on row 16.
    EXPECT_EQ(row_text(16, 1, 4), "line");
}

TEST_F(chat_test, alt_7_again_ends_split_screen) {
    type("abc");
    keys.push_ext(126);
    main_tick(1);
    EXPECT_EQ(split_screen, 0);
    EXPECT_EQ(row_text(1), std::string(80, ' '));
    EXPECT_EQ(row_text(18), std::string(80, ' '));
    type("q");
    // Only the q arrives: the "abc" still waiting in the local line was dropped when split screen
    // ended.
    EXPECT_EQ(sent(), "q") << "keys go straight to the host again";
}
