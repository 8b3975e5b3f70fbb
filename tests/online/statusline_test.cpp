// Row 25: every field in its columns, in its states.
#include "capture/capture.h"
#include "online_fixture.h"

namespace {
// Starts a test at noon with the base of the line already drawn. The tests then set globals, ask
// for a redraw and compare slices of row 25 by screen column, so a field that moves by a single
// column fails.
class status_test : public online_test {
  protected:
    void SetUp() override {
        online_test::SetUp();
        // day_base counts hundredths of a second since midnight: 360000 to the hour, 6000 to the
        // minute.
        clk.day_base = 12 * 360000;  // noon
        status_bar_base();
    }
    // What status_poll draws after a redraw request.
    std::string drawn() {
        status_redraw_all();
        status_poll(0);
        return row_text(25);
    }
    // Columns count from 1 as on the screen, string positions from 0. A cell is one byte of the
    // row, so \xB3 takes one column.
    static std::string at(const std::string& row, int col, size_t len) {
        return row.substr(size_t(col - 1), len);
    }
};

// Writes the time in the form of call_start, hour padded with a blank and hundredths dropped.
// 65:07 before noon is 3929300, or 39293 seconds, which gives "10:54.53". The argument must not be
// negative; the longest duration used below, ten hours, only goes back to 2:00.
void set_call_start(int32_t hundredths_of_day) {
    int32_t s = hundredths_of_day / 100;
    char t[16];
    std::snprintf(t, sizeof t, "%2d:%02d.%02d", int(s / 3600 % 24), int(s / 60 % 60), int(s % 60));
    call_start = t;
}
}  // namespace

TEST_F(status_test, idle_line) {
    std::string r = drawn();
    EXPECT_EQ(at(r, 1, 29), "               \xB3 Alt-H=Help \xB3");
    // These 48 characters fill columns 31 to 78. The literal is broken before "CD" because C and D
    // are hex digits and would otherwise be read as part of the \xB3 escape.
    EXPECT_EQ(at(r, 31, 48),
              "OFF LINE      \xB3  \xB3  \xB3   \xB3 \xB3  \xB3"
              "CD\xB3  \xB3 9600\xB3 12:00");
    EXPECT_EQ(at(r, 79, 2), "  ");
}

TEST_F(status_test, each_indicator_in_its_columns) {
    struct field_case {
        const char* name;
        void (*set)();
        int col;
        std::string on, off;
    };
    const field_case cases[] = {
        {"caps", [] { keyboard_shift_state = 0x40; }, 44, " \xB3^", " \xB3 "},
        {"num", [] { keyboard_shift_state = 0x20; }, 47, "#", " "},
        {"VT-100", [] { term_set_vt100(1); }, 48, "\xB3VT\xB3", "\xB3  \xB3"},
        {"half duplex", [] { half_duplex = 1; }, 52, "HDX\xB3", "   \xB3"},
        {"quiet", [] { quiet_mode = 1; }, 56, "Q\xB3", " \xB3"},
        {"printer", [] { term_set_printer_echo(1); }, 58, "PR\xB3", "  \xB3"},
        {"checksum", [] { force_checksum = 1; }, 64, "Ck\xB3", "  \xB3"},
        {"cable", [] { cable_connect = 1; }, 31, "CABLE CONNECT", "OFF LINE     "},
    };
    for (const field_case& c : cases) {
        EXPECT_EQ(at(drawn(), c.col, c.off.size()), c.off) << c.name;
        c.set();
        EXPECT_EQ(at(drawn(), c.col, c.on.size()), c.on) << c.name;
        // Running the fixture's own TearDown and SetUp gives the next case a fresh start. SetUp
        // comes last so that the framework's final TearDown still has a fixture to take down.
        TearDown();
        SetUp();
    }
}

TEST_F(status_test, carrier_follows_the_line) {
    EXPECT_EQ(at(drawn(), 61, 3), "CD\xB3");
    com_close();
    EXPECT_EQ(at(drawn(), 61, 3), "  \xB3");
}

TEST_F(status_test, speed_field) {
    // The speed has five columns; six digits do not fit, so 115200 is shortened, while 300 is
    // padded on the left.
    set_line(115200, 115200, 1, 8, 0);
    EXPECT_EQ(at(drawn(), 67, 6), "115k \xB3");
    set_line(300, 300, 1, 8, 0);
    EXPECT_EQ(at(drawn(), 67, 6), "  300\xB3");
}

TEST_F(status_test, time_of_day) {
    struct clock_case {
        int32_t day;
        const char* shown;
    };
    // The hour after midnight is written as 24, so 00:05 shows as "24:05". The last case is
    // 23:59:30: seconds are cut, not rounded up.
    const clock_case cases[] = {{(9 * 60 + 30) * 6000, " 9:30"},
                                {5 * 6000, "24:05"},
                                {(23 * 60 + 59) * 6000 + 3000, "23:59"}};
    for (const clock_case& c : cases) {
        clk.day_base = c.day;
        EXPECT_EQ(at(drawn(), 74, 5), c.shown);
    }
}

TEST_F(status_test, call_duration) {
    struct duration_case {
        int32_t elapsed;
        const char* shown;
    };
    // Shown as hours and minutes with the seconds dropped; below one hour the hour stays blank.
    // 3907 seconds give " 1:05", and 59:59 still gives "  :59".
    const duration_case cases[] = {{(65 * 60 + 7) * 100, " 1:05"},
                                   {(5 * 60 + 59) * 100, "  :05"},
                                   {0, "  :00"},
                                   {(10 * 3600) * 100, "10:00"},
                                   {(59 * 60 + 59) * 100, "  :59"}};
    call_connected = 1;
    for (const duration_case& c : cases) {
        set_call_start(clk.hundredths_of_day() - c.elapsed);
        EXPECT_EQ(at(drawn(), 31, 13), std::string("CONNECT ") + c.shown) << c.elapsed;
        char t[6];
        status_duration_text(c.elapsed, t);
        EXPECT_STREQ(t, c.shown);
    }
    // A call that began before midnight goes on counting after it.
    clk.day_base = 10 * 6000;  // 00:10
    // 00:10 less 23:55 is -1425 minutes; with a day of 1440 added it is the 15 expected.
    call_start = "23:55.00";
    EXPECT_EQ(at(drawn(), 31, 13), "CONNECT   :15");
}

TEST_F(status_test, name_and_capture_field) {
    connection_name = "The Very Long Name Of A Board";  // 29 characters
    call_connected = 1;  // the name of a call shows while it is up
    // SetUp drew the base before the name was set, so it is drawn again. The name is cut to the 27
    // columns 2 to 28, ahead of the bar in column 29.
    status_bar_base();
    std::string r = drawn();
    EXPECT_EQ(at(r, 2, 27), "The Very Long Name Of A Boa");
    EXPECT_EQ(at(r, 29, 1), "\xB3");

    capture_state = 1;
    capture_kilobytes = 12;
    status_capture_redraw();
    EXPECT_EQ(at(row_text(25), 2, 27), " CAPTURE: 12               ");
    capture_state = 2;
    capture_kilobytes = 3;
    status_bar_base();
    r = drawn();  // the name first, then the capture field over it
    EXPECT_EQ(at(r, 2, 27), " Suspend: 3                ");
}

TEST_F(status_test, column_30_is_left_alone) {
    // The Z goes in after SetUp drew the base, so this covers the redraw alone.
    cell_write(30, 25, 'Z', 7);
    drawn();
    EXPECT_EQ(cell_read(30, 25).ch, 'Z');
}

TEST_F(status_test, lock_change_redraws_without_a_request) {
    drawn();
    keyboard_shift_state = 0x40;
    status_poll(0);
    EXPECT_EQ(at(row_text(25), 44, 3), " \xB3^");
    // 0xC0 is Caps Lock's 0x40 with 0x80 added. HDX can appear only if this change redraws the
    // other fields as well, since no redraw was requested.
    keyboard_shift_state = 0xC0;  // Insert toggled: redrawn too
    half_duplex = 1;
    status_poll(0);
    EXPECT_EQ(at(row_text(25), 52, 4), "HDX\xB3");
}

TEST_F(status_test, shift_f12_freezes_the_line) {
    EXPECT_EQ(at(drawn(), 74, 5), "12:00");
    press_ext(scan::SHIFT_F12);
    clk.advance_ms(10 * 60 * 1000);
    // Changed while frozen: even a requested redraw must not show it until the second Shift-F12.
    half_duplex = 1;
    std::string r = drawn();
    EXPECT_EQ(at(r, 74, 5), "12:00");
    EXPECT_EQ(at(r, 52, 4), "   \xB3");
    press_ext(scan::SHIFT_F12);
    r = drawn();
    EXPECT_EQ(at(r, 74, 5), "12:10");
    EXPECT_EQ(at(r, 52, 4), "HDX\xB3");
}

TEST_F(status_test, drawing_keeps_the_cursor_and_window) {
    window(1, 1, 80, 24);
    gotoxy(10, 5);
    textattr(0x1e);
    drawn();
    EXPECT_EQ(cursor_col(), 10);
    EXPECT_EQ(cursor_row(), 5);
    EXPECT_EQ(current_attr(), 0x1e);
    EXPECT_EQ(get_cursor_shape(), cursor_shape::normal);
    text_info ti;
    gettextinfo(&ti);
    EXPECT_EQ(ti.bottom, 24);
}

TEST_F(status_test, a_24_row_terminal_turns_the_line_off_and_a_25th_row_back_as_it_was) {
    struct rows_case {
        int16_t user_off;  // Shift-F12's state before the terminal changed
        std::vector<int> sizes;
        std::vector<int16_t> want_off;  // status_off after each size
    };
    // status_off holds both the user's choice and the terminal's effect. In the third case the
    // second 24 must not take the 1 left by the first for the user's choice, or the line would
    // stay off at 25 rows. The cases all end at 25, where the next one starts.
    const rows_case cases[] = {
        {0, {24, 25}, {1, 0}},
        {1, {24, 25}, {1, 1}},
        {0, {24, 0, 24, 25}, {1, 1, 1, 0}},  // the too-small notice in between changes nothing
        {0, {0, 25}, {0, 0}},
    };
    for (const rows_case& c : cases) {
        status_off = c.user_off;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            keys.rows = c.sizes[i];
            status_poll(0);
            EXPECT_EQ(status_off, c.want_off[i]) << "after " << c.sizes[i] << " rows, case "
                                                 << &c - cases;
        }
    }
    keys.rows = 25;
    status_poll(0);
    // Back at 25 rows the line is drawn whole again.
    status_off = 0;
    // With the row blanked, the fixed text in columns 17 to 28 can come only from a fresh draw of
    // the base, not from the fields alone.
    for (int col = 1; col <= 80; ++col) cell_write(col, 25, ' ', 7);
    keys.rows = 24;
    status_poll(0);
    keys.rows = 25;
    status_poll(0);
    EXPECT_EQ(at(row_text(25), 17, 12), " Alt-H=Help ");
    EXPECT_EQ(at(row_text(25), 74, 5), "12:00");
}
