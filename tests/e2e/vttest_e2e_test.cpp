// The VT-100 emulation against a real host program: Debian's vttest runs on the line (a
// pseudo-terminal of 80x24) and the real vxcomm shows its test screens in tmux. Each screen is
// compared with what vttest says a VT-100 shows there; rows 1-24 are the terminal, row 25 is
// the status line. vttest waits for the answers to its cursor and attribute queries, so a test
// that gets past such a screen proves the answer came.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 20000;  // generous: vttest and vxcomm share a loaded machine

using screen_rows = std::vector<std::string>;

// Rows 1-24 of a capture, each padded with spaces to 80 columns (tmux drops trailing blanks).
screen_rows terminal_rows(const std::string& capture) {
    screen_rows rows;
    std::size_t start = 0;
    while (rows.size() < 24 && start <= capture.size()) {
        std::size_t end = capture.find('\n', start);
        if (end == std::string::npos) end = capture.size();
        std::string r = capture.substr(start, end - start);
        r.resize(80, ' ');
        rows.push_back(r);
        start = end + 1;
    }
    while (rows.size() < 24) rows.push_back(std::string(80, ' '));
    return rows;
}

std::string text_at(int col, const std::string& text) {
    std::string r(std::size_t(col - 1), ' ');
    r += text;
    r.resize(80, ' ');
    return r;
}

const std::string blank_row(80, ' ');

// The rows that differ, for a readable failure message.
std::string differences(const screen_rows& want, const screen_rows& got) {
    std::string out;
    for (std::size_t r = 0; r < want.size(); ++r)
        if (want[r] != got[r])
            out += "row " + std::to_string(r + 1) + "\n  want [" + want[r] + "]\n  got  [" +
                   got[r] + "]\n";
    return out;
}

struct VttestE2E : ::testing::Test {
    temp_dir work;     // the wrapper script
    temp_dir progdir;  // VXPATH
    tmux_session tmux;

    void SetUp() override {
        // No modem on this line: empty initialisation and speaker strings keep AT commands
        // away from vttest's menu prompt. VT-100 emulation on.
        ASSERT_TRUE(write_file(progdir.file("VX.CNF"), "MI=\r\nSY=\r\nVT=TRUE\r\n"));
        // The line's pseudo-terminal is raw (it carries file transfers); vttest expects the
        // modes a terminal starts with, new-line translation among them.
        ASSERT_TRUE(
            write_file(work.file("vttest.sh"), "stty sane\nTERM=vt100 exec vttest\n", true));
        ASSERT_TRUE(tmux.start(
            vxcomm_command(progdir.path(), {"--line=EXEC:sh " + work.file("vttest.sh")})));
        ASSERT_TRUE(leave_phone_directory(tmux)) << tmux.last_screen();
        ASSERT_TRUE(tmux.wait_for("Enter choice number (0 - 12):", SLOW)) << tmux.last_screen();
    }

    void choose(const std::string& item) {
        tmux.type(item);
        tmux.keys({"Enter"});
    }

    // Waits until the terminal rows show text in row (1-based) starting at col.
    bool wait_row(int row, int col, const std::string& text) {
        return tmux.wait_until(
            [&](const std::string& s) {
                return terminal_rows(s)[std::size_t(row - 1)].compare(std::size_t(col - 1),
                                                                      text.size(), text) == 0;
            },
            SLOW);
    }

    // Waits until the whole terminal area equals want; the last capture explains a failure.
    ::testing::AssertionResult wait_screen(const screen_rows& want) {
        if (tmux.wait_until([&](const std::string& s) { return terminal_rows(s) == want; }, SLOW))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << differences(want, terminal_rows(tmux.last_screen())) << "\n"
               << tmux.last_screen();
    }

    // Enter, then waits for the next screen: changed, and vttest waiting at its prompt. vttest
    // draws some screens in several steps and reads the key only after the last one, with the
    // cursor just after "Push <RETURN>".
    bool next_screen() {
        std::string before = tmux.capture();
        tmux.keys({"Enter"});
        return tmux.wait_until(
            [&](const std::string& s) { return s != before && waiting_at_prompt(); }, SLOW);
    }

    // The cursor stands right after a "Push <RETURN>" on its row (seen after the cursor was).
    bool waiting_at_prompt() {
        int col = 0, row = 0;
        bool visible = false;
        if (!tmux.cursor(col, row, visible) || row < 1 || row > 24) return false;
        const std::string prompt = "Push <RETURN>";
        const std::string line = terminal_rows(tmux.capture())[std::size_t(row - 1)];
        std::size_t end = std::size_t(col - 1);
        return end >= prompt.size() && line.compare(end - prompt.size(), prompt.size(), prompt) == 0;
    }

    // Waits until the screen shows all of texts. vttest empties its input before each prompt,
    // so a key goes only once the prompt is shown.
    bool wait_all(const std::vector<std::string>& texts) {
        return tmux.wait_until(
            [&](const std::string& s) {
                for (const std::string& t : texts)
                    if (s.find(t) == std::string::npos) return false;
                return true;
            },
            SLOW);
    }

    screen_rows rows() { return terminal_rows(tmux.capture()); }
};

TEST_F(VttestE2E, ScreenFeaturesWrapAroundColumnsScrollingOriginAndSaveRestore) {
    choose("2");
    // Wrap-around: 240 stars with auto-wrap on fill three rows exactly; no blank line between.
    {
        screen_rows want(24, blank_row);
        for (int r = 0; r < 3; ++r) want[std::size_t(r)] = std::string(80, '*');
        want[4] = text_at(1, "This should be three identical lines of *'s completely filling");
        want[5] = text_at(1, "the top of the screen without any empty lines between.");
        want[6] = text_at(1, "(Test of WRAP AROUND mode setting.)");
        want[7] = text_at(1, "Push <RETURN>");
        EXPECT_TRUE(wait_screen(want));
    }
    tmux.keys({"Enter"});
    ASSERT_TRUE(wait_row(5, 1, "should look the same. Push <RETURN>")) << tmux.last_screen();
    // The column-mode screens (132 columns are not switched; the text is the same): a ruler and
    // a staircase of lines, each one column further right.
    for (const char* background : {"light", "dark"}) {
        tmux.keys({"Enter"});
        ASSERT_TRUE(wait_row(
            20, 20,
            std::string("This is 132 column mode, ") + background + " background.Push <RETURN>"))
            << tmux.last_screen();
        tmux.keys({"Enter"});
        screen_rows want(24, blank_row);
        std::string ruler;
        for (int c = 1; c <= 79; ++c) ruler += char('0' + c % 10);
        want[0] = text_at(1, ruler);
        std::string line = std::string("This is 80 column mode, ") + background + " background.";
        for (int r = 3; r <= 20; ++r) want[std::size_t(r - 1)] = text_at(r, line);
        want[19] = text_at(20, line + "Push <RETURN>");
        EXPECT_TRUE(wait_screen(want)) << background;
    }
    // Scrolling the whole screen down, line by line (soft) and at once (jump): the newest line
    // is pushed in at the top under the prompt, the oldest leave at the bottom.
    for (const char* kind : {"Soft", "Jump"}) {
        for (const char* step : {"down region [12..13] size 2", "down region [1..24] size 24"}) {
            std::string last = std::string(kind) + " scroll " + step + " Line 29";
            tmux.keys({"Enter"});
            ASSERT_TRUE(tmux.wait_until(
                [&](const std::string& s) {
                    return s.find(last) != std::string::npos &&
                           s.find("Push <RETURN>") != std::string::npos;
                },
                SLOW))
                << last << "\n"
                << tmux.last_screen();
        }
        std::string marker = std::string(kind) + " scroll down region [1..24] size 24 Line ";
        screen_rows want(24, blank_row);
        want[0] = text_at(1, "Push <RETURN>");
        for (int r = 2; r <= 24; ++r)
            want[std::size_t(r - 1)] = text_at(1, marker + std::to_string(31 - r));
        EXPECT_TRUE(wait_screen(want)) << kind;
    }
    // Origin mode: a two-row region at the bottom first (the region needs three rows here, so
    // that one is not checked), then the full screen, where row 1 of the region is the top.
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for(
        "This line should be the one above the bottom of the screen. Push <RETURN>", SLOW))
        << tmux.last_screen();
    tmux.keys({"Enter"});
    {
        screen_rows want(24, blank_row);
        want[0] = text_at(1, "This line should be at the top of the screen. Push <RETURN>");
        want[23] = text_at(1, "Origin mode test. This line should be at the bottom of the screen.");
        EXPECT_TRUE(wait_screen(want));
    }
    // The rendition pattern: every label where vttest puts it, on both backgrounds.
    for (const char* background : {"Dark", "Light"}) {
        tmux.keys({"Enter"});
        screen_rows want(24, blank_row);
        want[0] = text_at(20, "Graphic rendition test pattern:");
        const char* left[] = {"vanilla",        "     underline",
                              "blink",          "     underline blink",
                              "negative",       "     underline negative",
                              "blink negative", "     underline blink negative"};
        const char* right[] = {"bold",
                               "     bold underline",
                               "bold blink",
                               "     bold underline blink",
                               "bold negative",
                               "     bold underline negative",
                               "bold blink negative",
                               "     bold underline blink negative"};
        for (int i = 0; i < 8; ++i) {
            std::string row = text_at(1, left[i]);
            std::string r = right[i];
            row.replace(39, r.size(), r);
            want[std::size_t(3 + 2 * i)] = row;
        }
        want[22] = text_at(1, std::string(background) + " background. Push <RETURN>");
        EXPECT_TRUE(wait_screen(want)) << background;
        // Renditions in the PC's colours on the default white on black: bold is bright white,
        // underline blue, blink blinks, negative is black on white.
        std::string a = tmux.capture_with_attributes();
        for (const char* cell : {"\x1b[97mbold", "\x1b[34munderline", "\x1b[5mblink",
                                 "\x1b[30m\x1b[47mnegative", "\x1b[30m\x1b[47mbold negative"})
            EXPECT_NE(a.find(cell), std::string::npos) << background << " " << cell + 1 << "\n"
                                                       << a;
    }
    tmux.keys({"Enter"});
    ASSERT_TRUE(wait_all({"Test of the SAVE/RESTORE CURSOR feature", "Push <RETURN>"}))
        << tmux.last_screen();
    {
        screen_rows got = rows();
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(got[std::size_t(r)].substr(0, 6), "AAAAA ") << "row " << r + 1 << "\n"
                                                                  << tmux.last_screen();
    }
    tmux.keys({"Enter"});
    EXPECT_TRUE(tmux.wait_for("Enter choice number (0 - 12):", SLOW)) << tmux.last_screen();
}

TEST_F(VttestE2E, CursorMovementsBoxAndLeadingZeros) {
    choose("1");
    ASSERT_TRUE(tmux.wait_for("with  one (1) free position around it.    Push <RETURN>", SLOW))
        << tmux.last_screen();
    {
        // The explanation stands in the middle of the screen, inside the borders of *'s and
        // +'s that the cursor moves drew down both sides.
        screen_rows got = rows();
        const char* text[] = {"The screen should be cleared,  and have an unbroken bor-",
                              "der of *'s and +'s around the edge,   and exactly in the",
                              "middle  there should be a frame of E's around this  text",
                              "with  one (1) free position around it.    Push <RETURN>"};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(got[std::size_t(10 + i)].substr(12, std::string(text[i]).size()), text[i])
                << tmux.last_screen();
        for (int r = 3; r <= 21; ++r) {
            EXPECT_EQ(got[std::size_t(r - 1)].substr(0, 2), "*+") << "row " << r << "\n"
                                                                  << tmux.last_screen();
            EXPECT_EQ(got[std::size_t(r - 1)].substr(78, 2), "+*") << "row " << r << "\n"
                                                                   << tmux.last_screen();
        }
    }
    // The 132-column box, the autowrap and the controls-inside-sequences screens come next.
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_until(
        [](const std::string& s) {
            return s.find("The screen should be c") != std::string::npos &&
                   s.find("Push <RETURN>") != std::string::npos &&
                   s.find("with  one (1) free position around it.    Push") == std::string::npos;
        },
        SLOW))
        << tmux.last_screen();
    // The autowrap screen, once for each column mode.
    for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(next_screen()) << tmux.last_screen();
    tmux.keys({"Enter"});
    ASSERT_TRUE(
        wait_all({"Test of cursor-control characters inside ESC sequences.", "Push <RETURN>"}))
        << tmux.last_screen();
    tmux.keys({"Enter"});
    {
        // Parameters with leading zeros ("ESC [ 00000000004 ; 000000001 H") still address the
        // right cells: the sentence is put together piece by piece.
        screen_rows want(24, blank_row);
        want[0] = text_at(1, "Test of leading zeros in ESC sequences.");
        want[1] = text_at(
            1, "Two lines below you should see the sentence \"This is a correct sentence\".");
        want[3] = text_at(1, "This is a correct sentence");
        want[19] = text_at(1, "Push <RETURN>");
        EXPECT_TRUE(wait_screen(want));
    }
    tmux.keys({"Enter"});
    EXPECT_TRUE(tmux.wait_for("Enter choice number (0 - 12):", SLOW)) << tmux.last_screen();
}

TEST_F(VttestE2E, LineDrawingSetInG0AndG1) {
    choose("3");
    ASSERT_TRUE(tmux.wait_for("These are the installed character sets. Push <RETURN>", SLOW))
        << tmux.last_screen();
    // Lines as captured (UTF-8): the graphics set through SI from G0 and through SO from G1
    // shows the PC's line-drawing glyphs; the other sets show plain ASCII.
    std::vector<std::string> lines;
    std::string s = tmux.last_screen();
    for (std::size_t start = 0, end; start < s.size(); start = end + 1) {
        end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        lines.push_back(s.substr(start, end - start));
    }
    ASSERT_GE(lines.size(), 24u) << s;
    const std::string ascii = "`abcdefghijklmnopqrstuvwxyz{|}~";
    const std::string graphics = "♦▒bcdef±hi┘┐┌└┼─────├┤┴┬│≤≥π╪£·";
    EXPECT_EQ(lines[6], "Character set A (British)") << s;
    EXPECT_EQ(lines[9], "         " + ascii + "       " + ascii) << s;
    EXPECT_EQ(lines[11].substr(0, 47), "          !\"#$%&'()*+,-./0123456789:;<=>?      ") << s;
    EXPECT_EQ(lines[13], "         " + graphics + "       " + graphics) << s;
    EXPECT_EQ(lines[12],
              "         @ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_      @ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_")
        << "upper case stays as it is in the graphics set\n"
        << s;
    tmux.keys({"Enter"});
    EXPECT_TRUE(tmux.wait_for("Enter choice number (0 - 12):", SLOW)) << tmux.last_screen();
}

TEST_F(VttestE2E, NewLineModeCursorReportAndDeviceAttributes) {
    choose("6");
    ASSERT_TRUE(tmux.wait_for("Enter choice number (0 - 7):", SLOW)) << tmux.last_screen();
    // Enter in new-line mode sends CR LF, otherwise CR alone.
    choose("2");
    ASSERT_TRUE(tmux.wait_for("NewLine mode set. Push the RETURN key:", SLOW))
        << tmux.last_screen();
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("NewLine mode reset. Push the RETURN key:", SLOW))
        << tmux.last_screen();
    EXPECT_NE(tmux.last_screen().find(" <13> <10>  -- OK"), std::string::npos)
        << tmux.last_screen();
    tmux.keys({"Enter"});
    ASSERT_TRUE(wait_all({" <13>  -- OK", "Push <RETURN>"})) << tmux.last_screen();
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("Enter choice number (0 - 7):", SLOW)) << tmux.last_screen();
    choose("3");
    // The cursor report: where vttest put the cursor, and relative to the region in origin
    // mode.
    ASSERT_TRUE(wait_row(23, 1, "Push <RETURN>")) << tmux.last_screen();
    {
        screen_rows got = rows();
        EXPECT_EQ(got[3], text_at(1, "Test of Device Status Report 6 (report cursor position)."))
            << tmux.last_screen();
        EXPECT_EQ(got[4], text_at(1, "Report is: <27> [ 5 ; 1 R  -- OK")) << tmux.last_screen();
        EXPECT_EQ(got[7], text_at(1, "Report is: <27> [ 5 ; 1 R  -- OK")) << tmux.last_screen();
    }
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("Enter choice number (0 - 7):", SLOW)) << tmux.last_screen();
    choose("4");
    ASSERT_TRUE(tmux.wait_for("Test of Device Attributes report (what are you)", SLOW))
        << tmux.last_screen();
    ASSERT_TRUE(wait_row(23, 1, "Push <RETURN>")) << tmux.last_screen();
    EXPECT_EQ(rows()[2], text_at(1, "Report is: <27> [ ? 6 c  -- means VT102"))
        << tmux.last_screen();
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("Enter choice number (0 - 7):", SLOW)) << tmux.last_screen();
    choose("0");
    ASSERT_TRUE(tmux.wait_for("Enter choice number (0 - 12):", SLOW)) << tmux.last_screen();
    // Leaving vttest ends the program on the line; vxcomm stays up and keeps its status line.
    choose("0");
    EXPECT_TRUE(tmux.wait_until(
        [](const std::string& s) { return s.find("Enter choice number") == std::string::npos; },
        SLOW))
        << tmux.last_screen();
    EXPECT_FALSE(tmux.pane_dead());
}

}  // namespace
