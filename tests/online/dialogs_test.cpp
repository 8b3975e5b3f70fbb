// The commands that draw: exit, help, version box, clear screen.
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "online_fixture.h"
#include "platform/sysinfo.h"

namespace {
// Rows 1..24: what a pop-up may cover (the status line redraws after it on its own).
std::string screen_bytes() {
    return std::string(reinterpret_cast<const char*>(video_mem), size_t(video_offset(1, 25)));
}
}  // namespace

TEST_F(online_test, exit_asks_and_only_y_quits) {
    struct exit_case {
        const char* keys;
        int16_t quits;
    };
    const exit_case cases[] = {{"y", 1}, {"Y", 1}, {"n", 0}, {"\x1b", 0}, {"qn", 0}, {"aby", 1}};
    for (const exit_case& c : cases) {
        quit_requested = 0;
        keys.shots.clear();
        std::string before = screen_bytes();
        keys.push_keys(c.keys);
        press_ext(scan::ALT_X);
        EXPECT_EQ(quit_requested, c.quits) << c.keys;
        EXPECT_TRUE(keys.keys.empty()) << c.keys;
        EXPECT_EQ(popup_stack.depth, 0);
        EXPECT_EQ(screen_bytes(), before) << "the pop-up leaves the screen as it was";
        ASSERT_FALSE(keys.shots.empty());
        EXPECT_EQ(row_text(20, 58, 72, &keys.shots[0]), " Exit Program? ");
    }
}

TEST_F(online_test, exit_shows_each_key_upper_cased_in_place) {
    keys.push_keys("qn");
    press_ext(scan::ALT_X);
    ASSERT_EQ(keys.shots.size(), 2u);
    // When the second key was read, the first stood after the question, upper-cased.
    EXPECT_EQ(row_text(20, 58, 73, &keys.shots[1]), " Exit Program? Q");
}

TEST_F(online_test, exit_while_a_script_runs_does_not_ask) {
    script_depth = 1;
    keys.push_keys("n");
    press_ext(scan::ALT_X);
    EXPECT_EQ(quit_requested, 1);
    EXPECT_EQ(keys.keys.size(), 1u);  // no key was read
}

TEST_F(online_test, help_screen_draws_the_table_and_alt_w_clears_it) {
    host_says("junk");
    press_ext(scan::ALT_H);
    EXPECT_FALSE(com_rx_ready()) << "the help screen empties the receive ring";
    EXPECT_EQ(popup_stack.depth, 0) << "no pop-up is pushed";
    EXPECT_EQ(row_text(1, 37, 44), "\x11 Help \x10");
    EXPECT_EQ(uint8_t(cell_read(1, 1).ch), 213);
    EXPECT_EQ(uint8_t(cell_read(80, 24).ch), 190);

    // Headers, a few rows of each column, and the bars lined up on every table row.
    EXPECT_NE(row_text(2).find("File Transfer"), std::string::npos);
    EXPECT_EQ(row_text(4, 3, 24), "Receive ........ Alt-R");
    EXPECT_EQ(row_text(4, 28, 51), "Phone Directory .. Alt-D");
    EXPECT_EQ(row_text(4, 55, 78), "Exit program ..... Alt-X");
    EXPECT_EQ(row_text(11, 28, 51).find("Control & Setup"), 4u);
    EXPECT_EQ(row_text(19, 55, 78), "Printer on/off .. ^PrtSc");
    EXPECT_EQ(row_text(20, 55, 78), "Printer on/off .... ^F12");
    const std::string bars = "\xB3\xD8\xB5\xC6\xCF";
    for (int row = 2; row <= 21; ++row) {
        EXPECT_NE(bars.find(char(cell_read(26, row).ch)), std::string::npos) << row;
        EXPECT_NE(bars.find(char(cell_read(53, row).ch)), std::string::npos) << row;
    }
    EXPECT_EQ(uint8_t(cell_read(26, 3).ch), 0xD8);   // double line under the headers
    EXPECT_EQ(uint8_t(cell_read(26, 21).ch), 0xCF);  // the closing double line
    EXPECT_EQ(uint8_t(cell_read(26, 10).ch), 0xC6);  // "Control & Setup" between double lines
    EXPECT_EQ(uint8_t(cell_read(53, 10).ch), 0xB5);
    EXPECT_EQ(row_text(7, 2, 25).find("\xC4\xC4 o \xC4\xC4"), 8u);  // the small separator
    EXPECT_EQ(row_text(23, 19, 60), "Select a command or Alt-W to clear screen.");
    EXPECT_EQ(cursor_col(), 1);
    EXPECT_EQ(cursor_row(), 24);

    press_ext(scan::ALT_W);
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(row_text(row), std::string(80, ' ')) << row;
    EXPECT_EQ(row_text(25, 16, 29), "\xB3 Alt-H=Help \xB3");
}

TEST_F(online_test, help_rows_are_78_columns) {
    char row[79];
    for (int r = 0; r < HELP_ROWS; ++r) {
        help_table_row(r, row);
        EXPECT_EQ(std::strlen(row), 78u) << r;
    }
}

TEST_F(online_test, version_box_shows_name_and_free_memory) {
    std::string before = screen_bytes();
    keys.push_keys(" ");
    press_ext(scan::ALT_J);
    ASSERT_EQ(keys.shots.size(), 1u);
    const std::string& shot = keys.shots[0];
    EXPECT_NE(row_text(8, 11, 70, &shot).find(PROGRAM_TITLE), std::string::npos);
    std::string mem = row_text(10, 33, 60, &shot);
    ASSERT_EQ(mem.rfind("Free memory: ", 0), 0u) << mem;
    EXPECT_GT(std::atoi(mem.c_str() + 13), 0);
    EXPECT_NE(mem.find("k"), std::string::npos);
    EXPECT_EQ(row_text(11, 32, 49, &shot), " Strike any key...");
    EXPECT_EQ(screen_bytes(), before);
}

TEST(sysinfo, memory_available_from_meminfo) {
    EXPECT_EQ(
        memory_available_k_from("MemTotal:  8000 kB\nMemFree:   100 kB\nMemAvailable:  2048 kB\n"),
        2048);
    EXPECT_EQ(memory_available_k_from("MemTotal:  8000 kB\nMemFree:   100 kB\n"), 100);
    EXPECT_EQ(memory_available_k_from("nonsense"), 0);
    EXPECT_EQ(memory_available_k_from(""), 0);
    EXPECT_GT(memory_available_k(), 0);
}

TEST_F(online_test, clear_screen_resets_and_redraws_the_status_base) {
    for (int r = 1; r <= 25; ++r) cell_write(40, r, 'X', 7);
    press_ext(scan::ALT_W);
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(cell_read(40, r).ch, ' ') << r;
    EXPECT_EQ(status_redraw, 15);
    EXPECT_EQ(row_text(25, 1, 29), "               \xB3 Alt-H=Help \xB3");
    uint8_t status_attr = uint8_t((settings.TB << 4) | settings.TF);
    EXPECT_EQ(cell_read(20, 25).attr, status_attr);
}

TEST_F(online_test, main_loop_hands_keys_to_the_command_keys) {
    keys.push_keys("a");
    keys.push_ext(scan::ALT_H);
    keys.push_ext(scan::ALT_W);
    keys.push_ext(scan::ALT_X);
    keys.push_keys("y");
    while (!keys.keys.empty() && !quit_requested) main_tick(1);
    EXPECT_EQ(quit_requested, 1);
    EXPECT_EQ(sent(), "a");
    EXPECT_EQ(row_text(1), std::string(80, ' ')) << "Alt-W cleared the help screen";
}

namespace {
// A test clock that photographs the screen whenever the program itself sleeps (the line's
// thread may sleep on it too; those sleeps are not the program's).
struct photo_clock : test_clock {
    std::thread::id owner = std::this_thread::get_id();
    std::vector<std::string> shots;
    void sleep_ms(int ms) override {
        if (std::this_thread::get_id() == owner) shots.push_back(screen_bytes());
        test_clock::sleep_ms(ms);
    }
};
}  // namespace

TEST_F(online_test, alt_b_shows_break_while_the_line_is_held) {
    line_seams.break_popup = break_popup;
    photo_clock pc;
    {
        clock_scope scope(&pc);
        std::string before = screen_bytes();
        settings.BL = 250;
        press_ext(scan::ALT_B);
        EXPECT_EQ(popup_stack.depth, 0);
        EXPECT_EQ(screen_bytes(), before) << "the pop-up leaves the screen as it was";
    }
    line_seams.break_popup = nullptr;
    // The window opens with its animation; the break's own wait comes once it stands.
    auto shown = std::find_if(pc.shots.begin(), pc.shots.end(), [](const std::string& s) {
        return row_text(11, 38, 42, &s) == "Break";
    });
    ASSERT_NE(shown, pc.shots.end()) << "no \"Break\" while the program waited";
    const std::string& during = *shown;
    // The frame: columns 15..66, rows 8..14.
    EXPECT_NE(during[size_t(video_offset(15, 8))], ' ');
    EXPECT_NE(during[size_t(video_offset(66, 14))], ' ');
    EXPECT_EQ(row_text(8, 67, 67, &during), " ");
}

TEST_F(online_test, exit_on_a_terminal_too_small_to_ask_quits_at_once) {
    keys.rows = 0;  // the notice "press Alt-X to quit" stands instead of the screen
    press_ext(scan::ALT_X);
    EXPECT_EQ(quit_requested, 1);
    EXPECT_EQ(popup_stack.depth, 0);
    keys.rows = 24;  // the question can be seen: it is asked
    quit_requested = 0;
    keys.push_keys("n");
    press_ext(scan::ALT_X);
    EXPECT_EQ(quit_requested, 0);
    EXPECT_TRUE(keys.keys.empty());
    keys.rows = 25;
}
