// The review pop-up and its search, on the blocks in memory.
#include <vector>

#include "capture_fixture.h"

namespace {
// Collects the lines from the oldest to the newest. capture_read_line moves p past the line and
// its end, which is what brings the loop to capture_at_end. The buffer holds 256 characters and a
// NUL; the rest of a longer line is skipped, not returned as another line.
std::vector<std::string> forward_lines() {
    std::vector<std::string> out;
    char line[257];
    for (capture_pos p = capture_head_pos(); !capture_at_end(p);) {
        capture_read_line(p, line, sizeof line);
        out.push_back(line);
    }
    return out;
}

// Walks from the end to the head: capture_back_line sets p to the start of the line before and
// returns false when there is none. Inserting at the front puts the lines back in the order of
// forward_lines.
std::vector<std::string> backward_lines() {
    std::vector<std::string> out;
    char line[257];
    capture_pos p = capture_end_pos();
    while (capture_back_line(p)) {
        // Read through a copy, since reading moves the position forward and p must stay at the
        // line's start for the next step back.
        capture_pos q = p;
        capture_read_line(q, line, sizeof line);
        out.insert(out.begin(), line);
    }
    return out;
}

// The review area's row (1..22) of a screen picture, without the frame.
std::string area_row(const std::string& shot, int row) {
    // The frame takes the first row and column, hence row + 1 and column 2. For a blank row
    // find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an empty string.
    std::string s = row_text(row + 1, 2, 79, &shot);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}
}  // namespace

TEST_F(capture_test, line_ends_forward_and_back) {
    struct lines_case {
        std::string text;
        std::vector<std::string> lines;
    };
    // CR and LF in either order make one line end, while the same character twice makes two with
    // an empty line between. Text after the last end is a line of its own, but an end at the very
    // end starts no further line. In the last case the p line crosses character 1024 and the q
    // line, from 1502 on, crosses 2048.
    const lines_case cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"no end", {"no end"}},
        {"\r\n\r\nx", {"", "", "x"}},
        // Lines that run across the 1 KB block boundaries.
        {std::string(1500, 'p') + "\r\n" + std::string(700, 'q') + "\r\n",
         {std::string(256, 'p').substr(0, 256), std::string(256, 'q')}},
    };
    for (const lines_case& c : cases) {
        capture_reset();
        capture_start(1);
        feed(c.text);
        std::vector<std::string> want = c.lines;
        for (std::string& l : want) l = l.substr(0, 256);
        std::vector<std::string> fwd = forward_lines();
        for (std::string& l : fwd) l = l.substr(0, 256);
        EXPECT_EQ(fwd, want) << c.text.substr(0, 20);
        // Stepping back must find the same line starts as reading forward, or the review would
        // show different lines going up than going down.
        std::vector<std::string> back = backward_lines();
        for (std::string& l : back) l = l.substr(0, 256);
        EXPECT_EQ(back, want) << c.text.substr(0, 20);
    }
}

TEST_F(capture_test, prepared_line_expands_tabs_applies_backspaces_and_cuts) {
    struct prep_case {
        std::string in, out;
    };
    // A tab becomes eight blanks wherever it stands, not a move to the next tab stop. A Backspace
    // removes the character before it, and at the start of the line it has nothing to remove.
    const prep_case cases[] = {
        {"a\tb", "a        b"},
        {"abc\bd", "abd"},
        {"\bx", "x"},
        {std::string(90, 'w'), std::string(77, 'w')},
        {std::string(120, 'k') + "\bz", std::string(77, 'k')},  // past 100: kept as it is
    };
    for (const prep_case& c : cases) {
        char out[80];
        review_prepare_line(c.in.c_str(), out);
        EXPECT_EQ(std::string(out).substr(0, 77), c.out.substr(0, 77)) << c.in;
    }
}

TEST_F(capture_test, review_is_nothing_when_capture_is_off) {
    keys.push_keys("\x1b");
    review_capture();
    // The queued Esc is still there, so the review returned without waiting for a key.
    EXPECT_EQ(keys.keys.size(), 1u);
}

TEST_F(capture_test, review_opens_on_the_newest_page_and_moves) {
    capture_start(1);
    feed(lines_text(890, "line"));  // lines "line 0" .. "line 99"
    struct key_case {
        std::vector<key_string> keys;
        std::string first_row, last_row;
    };
    auto ext = [](uint8_t s) { return make_ext_key(s); };
    auto key = [](char c) { return make_key(uint8_t(c)); };
    const key_case cases[] = {
        {{}, "line 78", "line 99"},
        {{ext(71)}, "line 0", "line 21"},            // Home
        {{key('g')}, "line 0", "line 21"},           // G as Home
        {{ext(71), ext(81)}, "line 22", "line 43"},  // Home, PgDn
        {{ext(73)}, "line 56", "line 77"},           // PgUp
        {{ext(73), ext(79)}, "line 78", "line 99"},  // PgUp, End
        {{ext(73), ext(72)}, "line 55", "line 76"},  // PgUp, Up
        {{ext(73), ext(80)}, "line 57", "line 78"},  // PgUp, Down
        {{ext(80)}, "line 78", "line 99"},           // Down at the end: nothing
        {{ext(71), ext(72)}, "line 0", "line 21"},   // Up at the start: as Home
    };
    for (const key_case& c : cases) {
        keys.keys.clear();
        keys.shots.clear();
        for (const key_string& k : c.keys) keys.push_key(k);
        keys.push_keys("\x1b");
        review_capture();
        ASSERT_FALSE(keys.shots.empty());
        // The last picture is taken while the closing Esc is awaited, after all the moves of the
        // case have been drawn.
        const std::string& shot = keys.shots.back();
        EXPECT_EQ(area_row(shot, 1), c.first_row) << c.keys.size();
        EXPECT_EQ(area_row(shot, 22), c.last_row) << c.keys.size();
        EXPECT_EQ(popup_stack.depth, 0);
    }
    EXPECT_EQ(chain_text(), lines_text(890, "line")) << "the review never changes the chain";
}

TEST_F(capture_test, review_of_a_few_lines_starts_at_the_first) {
    capture_start(1);
    feed("first\r\nsecond\r\nthird");
    keys.push_keys("\x1b");
    review_capture();
    ASSERT_EQ(keys.shots.size(), 1u);
    EXPECT_EQ(area_row(keys.shots[0], 1), "first");
    EXPECT_EQ(area_row(keys.shots[0], 3), "third");
    // With fewer lines than rows the page starts at the first line and the rows below the text
    // stay blank.
    EXPECT_EQ(area_row(keys.shots[0], 4), "");
    EXPECT_NE(row_text(24, 1, 80, &keys.shots[0]).find("[L]ocate, [Esc] Exit \x10"),
              std::string::npos);
}

TEST_F(capture_test, locate_finds_lines_wrapping_to_the_start) {
    capture_start(1);
    std::string text = lines_text(890, "line");
    // A long line whose match lies past what the screen shows; and one at the very start.
    text = "needle-at-start\r\n" + text + std::string(150, '.') + "hidden-end\r\n" + "tail\r\n";
    feed(text);
    struct search_case {
        std::vector<key_string> before;
        const char* typed;
        std::string first_row;
    };
    auto ext = [](uint8_t s) { return make_ext_key(s); };
    const search_case cases[] = {
        {{}, "line 90", "line 90"},
        {{}, "HIDDEN-END", std::string(77, '.')},  // found in the hidden part
        {{}, "needle", "needle-at-start"},         // only above: after wrapping
        {{ext(71)}, "needle", "needle-at-start"},  // only at the top: on the wrap
        {{ext(71)}, "", "line 0"},                 // empty: the next line
        {{}, "no such text", "line 80"},           // not found: the page stays
    };
    for (const search_case& c : cases) {
        keys.keys.clear();
        keys.shots.clear();
        for (const key_string& k : c.before) keys.push_key(k);
        keys.push_keys("l");
        keys.push_keys(std::string(c.typed) + "\r");
        keys.push_keys("\x1b");
        review_capture();
        ASSERT_FALSE(keys.shots.empty());
        EXPECT_EQ(area_row(keys.shots.back(), 1), c.first_row) << c.typed;
        EXPECT_EQ(popup_stack.depth, 0);
    }
}

TEST_F(capture_test, locate_esc_leaves_the_page_as_it_was) {
    capture_start(1);
    feed(lines_text(890, "line"));
    keys.push_keys("l");
    keys.push_keys("line 5\x1b");
    keys.push_keys("\x1b");
    review_capture();
    EXPECT_EQ(area_row(keys.shots.back(), 1), "line 78");
}

TEST_F(capture_test, home_after_a_spill_starts_at_the_first_text_still_in_memory) {
    settings.CL = 8;
    capture_start(1);
    // Lines of 100 characters: a spill of 4096 characters cuts line 40 after 96 of them.
    std::string text;
    for (int i = 0; i < 120; ++i) {
        char l[8];
        std::snprintf(l, sizeof l, "%03d", i);
        text += std::string(l) + std::string(95, '-') + "\r\n";
    }
    feed(text);
    ASSERT_TRUE(std::filesystem::exists(dir / "$$SPILL"));
    ASSERT_EQ(chain_text(), text.substr(4096));
    keys.push_key(make_ext_key(71));
    keys.push_keys("\x1b");
    review_capture();
    EXPECT_EQ(area_row(keys.shots.back(), 1), "--") << "the tail of a line begun on disk";
    EXPECT_EQ(area_row(keys.shots.back(), 2).substr(0, 3), "041");
}
