// The line editor: overwrite and insert, the first-key rule, the ending keys, the wrappers.
#include <cstring>

#include "support/test_names.h"
#include "windows_fixture.h"

namespace {

// Keys written as text: "<R>" Right, "<L>" Left, "<H>" Home, "<E>" End, "<I>" Ins, "<D>" Del,
// "<CE>" Ctrl-End, "<CH>" Ctrl-Home, "<U>" Up; any other character is an ordinary key.
std::vector<key_string> parse_keys(const std::string& s) {
    static const struct {
        const char* name;
        uint8_t scan;
    } names[] = {{"<R>", scan::RIGHT},     {"<L>", scan::LEFT},       {"<H>", scan::HOME},
                 {"<E>", scan::END},       {"<I>", scan::INS},        {"<D>", scan::DEL},
                 {"<CE>", scan::CTRL_END}, {"<CH>", scan::CTRL_HOME}, {"<U>", scan::UP}};
    std::vector<key_string> out;
    for (size_t i = 0; i < s.size();) {
        bool named = false;
        for (auto& n : names) {
            size_t len = std::strlen(n.name);
            if (s.compare(i, len, n.name) == 0) {
                out.push_back(make_ext_key(n.scan));
                i += len;
                named = true;
                break;
            }
        }
        if (!named) out.push_back(make_key(uint8_t(s[i++])));
    }
    return out;
}

struct edit_case {
    const char* initial;
    int max_len;
    int pos;
    bool allow_exit;
    const char* keys;
    const char* result;
    int exit_key;
};

class edit_table : public windows_fixture, public ::testing::WithParamInterface<edit_case> {};

TEST_P(edit_table, edits) {
    const edit_case& t = GetParam();
    char buf[80];
    std::strcpy(buf, t.initial);
    print_at(5, 3, buf);  // the field is on screen before editing starts
    gotoxy(5 + t.pos, 3);
    for (const key_string& k : parse_keys(t.keys)) term.push_key(k);
    edit_allow_exit = t.allow_exit;
    edit_line(buf, t.max_len, t.pos);
    EXPECT_STREQ(buf, t.result);
    EXPECT_EQ(edit_exit_key, t.exit_key);
    EXPECT_EQ(edit_allow_exit, 0);
    EXPECT_EQ(get_cursor_shape(), cursor_shape::normal);
    EXPECT_TRUE(term.keys.empty()) << "the edit ended early";
    // The screen shows the text, and blanks where characters went away.
    std::string shown = row_text(3, 5, 5 + 11);
    std::string want = std::string(t.result) + std::string(12 - std::strlen(t.result), ' ');
    EXPECT_EQ(shown, want);
}

const edit_case cases[] = {
    // Typing at once replaces the old value; moving first keeps it.
    {"ABC", 10, 0, false, "X\r", "X", 0},
    {"ABC", 10, 0, false, "<R>X\r", "AXC", 0},
    {"ABC", 10, 0, false, "<R><I>X\r", "AXBC", 0},
    {"ABCD", 10, 2, false, "X\r", "ABX", 0},
    {"ABC", 10, 0, false, "\r", "ABC", 0},
    {"ABC", 10, 0, false, "<U>\r", "ABC", 0},
    // Appending stops at max_len in both modes; overwriting inside a full field works.
    {"ABCDE", 5, 0, false, "<E>XY\r", "ABCDE", 0},
    {"ABCDE", 5, 0, false, "<I><E>XY\r", "ABCDE", 0},
    {"ABCDE", 5, 0, false, "<I><H>Z\r", "ABCDE", 0},
    {"ABCDE", 5, 0, false, "<R>Z\r", "AZCDE", 0},
    {"AB", 4, 0, false, "<E>CDEF\r", "ABCD", 0},
    {"AB", 4, 0, false, "<I><E>CDEF\r", "ABCD", 0},
    // A text longer than the field can shrink but not grow.
    {"ABCDEFG", 5, 0, false, "<E>X\b\r", "ABCDEF", 0},
    // Esc and Tab: text without edit_allow_exit, the end of the edit with it.
    {"AB", 10, 0, false, "<E>\x1b\t\r", "AB\x1b\t", 0},
    {"AB", 10, 0, true, "<E>C\x1b", "ABC", 27},
    {"AB", 10, 0, true, "<E>C\t", "ABC", 9},
    {"AB", 10, 0, true, "\x1b", "AB", 27},
    // Cursor limits.
    {"AB", 10, 0, false, "<R><R><R><R>X\r", "ABX", 0},
    {"AB", 10, 0, false, "<H>\b\r", "AB", 0},
    {"ABC", 10, 0, false, "<R><L><L><L>Z\r", "ZBC", 0},
    // Deleting.
    {"ABC", 10, 0, false, "<E>\b\r", "AB", 0},
    {"ABC", 10, 0, false, "<R><R>\b\b\r", "C", 0},
    {"ABC", 10, 0, false, "<D>\r", "BC", 0},
    {"ABC", 10, 0, false, "<E><D>\r", "ABC", 0},
    {"ABCD", 10, 0, false, "<R><CE>\r", "A", 0},
    {"ABCD", 10, 0, false, "<E><CH>Z\r", "Z", 0},
    {"ABCD", 10, 0, false, "<R><I>XY<E>Z\r", "AXYBCDZ", 0},
    // Insert toggles off again; every edit starts in overwrite mode.
    {"ABCD", 10, 0, false, "<R><I>X<I>Y\r", "AXYCD", 0},
    // Control characters are text too.
    {"", 10, 0, false, "\x01\x07\r", "\x01\x07", 0},
};

INSTANTIATE_TEST_SUITE_P(keys, edit_table, ::testing::ValuesIn(cases), [](const auto& info) {
    return test_name(std::string(info.param.initial) + " keys " + info.param.keys);
});

using editor_test = windows_fixture;

// The cursor shape the editor shows while it waits for each key.
struct shape_watch : headless_frontend {
    std::vector<cursor_shape> seen;
    bool read_key(key_string& out) override {
        if (keys.empty()) return false;
        seen.push_back(get_cursor_shape());
        return headless_frontend::read_key(out);
    }
};

TEST_F(editor_test, insert_mode_shows_the_block_cursor) {
    shape_watch w;
    frontend_install(&w);
    char buf[16] = "AB";
    for (const key_string& k : parse_keys("<I>X<I>Y\r")) w.push_key(k);
    edit_line(buf, 10, 0);
    ASSERT_EQ(w.seen.size(), 5u);
    EXPECT_EQ(w.seen[0], cursor_shape::normal);
    EXPECT_EQ(w.seen[1], cursor_shape::insert);
    EXPECT_EQ(w.seen[2], cursor_shape::insert);
    EXPECT_EQ(w.seen[3], cursor_shape::normal);
    EXPECT_EQ(get_cursor_shape(), cursor_shape::normal);
    frontend_install(&term);
}

TEST_F(editor_test, echo_uses_the_window_and_its_colours) {
    popup_open(20, 5, 40, 10, "");
    gotoxy(3, 2);
    char buf[16] = "";
    keys("hi\r");
    edit_line(buf, 10, 0);
    EXPECT_EQ(row_text(7, 23, 24), "hi");
    EXPECT_EQ(cell_read(23, 7).attr, attr(settings.WF, settings.WB));
    EXPECT_EQ(cursor_col(), 25);
    EXPECT_EQ(cursor_row(), 7);
}

TEST_F(editor_test, field_at_the_window_edge_does_not_scroll) {
    popup_open(20, 5, 30, 8, "");  // inside: columns 21..29, rows 6..7
    char buf[16] = "";
    keys("123456\r");
    edit_field_at(4, 2, buf, 6, 0);
    EXPECT_STREQ(buf, "123456");
    EXPECT_EQ(row_text(7, 24, 29), "123456");
    EXPECT_EQ(cell_read(20, 8).ch, 212) << "the frame stays";
    EXPECT_EQ(row_text(6, 21, 29), std::string(9, ' '));
}

TEST_F(editor_test, wrappers) {
    char buf[16] = "old";
    keys("\x1b");
    EXPECT_TRUE(edit_field_at(1, 1, buf, 10, 0));
    EXPECT_STREQ(buf, "old");
    keys("new\r");
    EXPECT_FALSE(edit_field(buf, 10, 0));
    EXPECT_STREQ(buf, "new");

    // A menu's first digit starts a two-digit number.
    std::strcpy(buf, "1");
    gotoxy(10, 5);
    keys("0\r");
    EXPECT_FALSE(edit_shown(buf, 2, 1));
    EXPECT_STREQ(buf, "10");
    EXPECT_EQ(row_text(5, 10, 11), "10");
}

TEST_F(editor_test, numbers) {
    struct {
        int16_t start;
        const char* keys;
        int16_t result;
    } t[] = {{123, "45\r", 45}, {123, "\r", 123}, {7, "abc\r", 0},
             {5, "12x\r", 12},  {0, "-3\r", -3},  {99, "<CH>\r", 0}};
    for (auto& c : t) {
        SCOPED_TRACE(c.keys);
        int16_t v = c.start;
        gotoxy(1, 1);
        for (const key_string& k : parse_keys(c.keys)) term.push_key(k);
        edit_number(&v, 5);
        EXPECT_EQ(v, c.result);
    }
}

TEST_F(editor_test, yes_no_answers) {
    struct {
        const char* keys;
        int answer;
    } t[] = {{"\r", 13},     {"y\r", 'Y'}, {"n\r", 'N'},    {"Y\r", 'Y'},
             {"yes\r", 'Y'}, {"\x1b", 27}, {"x\ry\r", 'Y'}, {"q\r\x1b", 27}};
    for (auto& c : t) {
        SCOPED_TRACE(c.keys);
        gotoxy(20, 4);
        keys(c.keys);
        EXPECT_EQ(ask_yes_no(), c.answer);
        EXPECT_TRUE(term.keys.empty());
    }
}

TEST_F(editor_test, key_yes_no) {
    print_at(10, 2, "Save? old text");
    gotoxy(16, 2);
    keys("qzy");
    EXPECT_EQ(ask_key_yes_no(), 'Y');
    EXPECT_EQ(row_text(2, 10, 20), "Save? Y    ");
    keys("\x1b");
    EXPECT_EQ(ask_key_yes_no(), 27);
    keys("n");
    EXPECT_EQ(ask_key_yes_no(), 'N');
}

// A macro that paused for input ({?}) goes on in the same field after the user's Enter.
TEST_F(editor_test, enter_resumes_a_paused_macro) {
    static int paused;
    static const char* rest;
    paused = 1;
    rest = "XY\r";
    key_seams.edit_resume = [] {
        if (!paused) return false;
        paused = 0;
        return true;
    };
    key_seams.playback = [](key_string& k) {
        if (paused || !*rest) return false;
        k = make_key(uint8_t(*rest++));
        return true;
    };
    char buf[16] = "";
    keys("ab\r");
    edit_line(buf, 10, 0);
    EXPECT_STREQ(buf, "abXY");
}

}  // namespace

namespace {

// A field narrower than its text scrolls sideways: the cells show the part around the cursor,
// the buffer keeps the whole text, and after the edit the field shows the text's start.
struct view_case {
    const char* initial;
    int max_len;
    const char* keys;
    const char* result;
    const char* shown_last;  // the field's 6 cells as the last key was read
    const char* shown_after;
};

std::string view_name(const view_case& c) {
    return test_name(std::string(c.initial) + " then " + c.keys);
}
void PrintTo(const view_case& c, std::ostream* os) { *os << view_name(c); }

class view_table : public windows_fixture, public ::testing::WithParamInterface<view_case> {};

TEST_P(view_table, scrolls) {
    const view_case& t = GetParam();
    struct last_view : headless_frontend {
        std::string seen;
        bool read_key(key_string& out) override {
            if (keys.empty()) return false;
            seen = windows_fixture::row_text(3, 5, 10);
            return headless_frontend::read_key(out);
        }
    } w;
    frontend_install(&w);
    char buf[300];
    std::strcpy(buf, t.initial);
    std::string start(t.initial);
    print_at(5, 3, start.substr(0, 6).c_str());
    print_at(11, 3, "|");  // the cell after the field must stay as it is
    gotoxy(5, 3);
    for (const key_string& k : parse_keys(t.keys)) w.push_key(k);
    edit_line_view(buf, t.max_len, 0, 6);
    EXPECT_STREQ(buf, t.result);
    EXPECT_EQ(w.seen, t.shown_last);
    EXPECT_EQ(row_text(3, 5, 11), std::string(t.shown_after) + "|");
    frontend_install(&term);
}

const view_case view_cases[] = {
    // Typing past the width: the view follows, nothing is lost, nothing is drawn beyond it.
    {"", 255, "/home/user/x\r", "/home/user/x", "ser/x ", "/home/"},
    // End shows the tail of a long value; Home goes back to its start.
    {"ABCDEFGHIJ", 255, "<E>\r", "ABCDEFGHIJ", "FGHIJ ", "ABCDEF"},
    {"ABCDEFGHIJ", 255, "<E><H>\r", "ABCDEFGHIJ", "ABCDEF", "ABCDEF"},
    // Backspace at the tail, then back past the view's left edge.
    {"ABCDEFGHIJ", 255, "<E>\b\b<L><L><L><L><L><L>Z\r", "ABZDEFGH", "ZDEFGH", "ABZDEF"},
    // max_len still bounds the text; a short text shows blanks after it.
    {"", 8, "123456789\r", "12345678", "45678 ", "123456"},
    {"AB", 255, "<E>C\r", "ABC", "ABC   ", "ABC   "},
};

INSTANTIATE_TEST_SUITE_P(keys, view_table, ::testing::ValuesIn(view_cases),
                         [](const auto& info) { return view_name(info.param); });

}  // namespace
