// The small text routines and the highlighted menu lines.
#include <cstring>

#include "windows_fixture.h"

namespace {

using text_test = windows_fixture;

TEST_F(text_test, padding_stripping_blanking) {
    char s[32];
    std::strcpy(s, "abc");
    pad_to(s, 6);
    EXPECT_STREQ(s, "abc   ");
    std::strcpy(s, "abcdefgh");
    // The width cuts as well as pads: eight characters at width 4 keep only the first four.
    pad_to(s, 4);
    EXPECT_STREQ(s, "abcd");
    std::strcpy(s, "");
    pad_to(s, 2);
    EXPECT_STREQ(s, "  ");

    // Only spaces are stripped. A tab ends the stripping, so " \tx" loses its space and keeps the
    // tab.
    const struct {
        const char* in;
        const char* out;
    } strip[] = {{"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {" \tx", "\tx"}};
    for (auto& t : strip) {
        std::strcpy(s, t.in);
        strip_blanks(s);
        EXPECT_STREQ(s, t.out) << t.in;
    }

    // Control characters below the space become one blank apiece, so CR, LF and ESC give three.
    // 0x7f and bytes above it stay.
    std::strcpy(s, "a\tb\r\n\x1b\x7f\xe9");
    blank_controls(s);
    EXPECT_STREQ(s, "a b   \x7f\xe9");

    // The bound counts the terminator: 4 leaves room for three characters.
    copy_bounded(s, "abcdef", 4);
    EXPECT_STREQ(s, "abc");
    copy_bounded(s, "ab", 4);
    EXPECT_STREQ(s, "ab");
}

TEST_F(text_test, paths) {
    char out[16];
    join_path(out, sizeof out, "/home/u", "VX.CNF");
    EXPECT_STREQ(out, "/home/u/VX.CNF");
    // The slash is added only where it is needed: a root that already ends in one gets no second,
    // and an empty directory gets none.
    join_path(out, sizeof out, "/", "VX.CNF");
    EXPECT_STREQ(out, "/VX.CNF");
    join_path(out, sizeof out, "", "VX.CNF");
    EXPECT_STREQ(out, "VX.CNF");
    // The joined path would take 24 characters, and the 16-byte buffer holds 15 and the
    // terminator.
    join_path(out, sizeof out, "/a/long/directory", "VX.CNF");
    EXPECT_EQ(std::strlen(out), 15u) << "cut to the buffer, terminated";
}

TEST_F(text_test, speeds) {
    settings.BA = 2400;
    settings.MB = 38400;
    const struct {
        int32_t typed, normal;
    } t[] = {{19, 19200},   {38, 38400},  {115, 115200},  {300, 300},
             {1200, 1200},  {9600, 9600}, {19200, 19200}, {115200, 115200},
             {57600, 2400}, {0, 2400},    {14400, 2400},  {-5, 2400}};
    for (auto& c : t) EXPECT_EQ(normalize_typed_speed(c.typed), c.normal) << c.typed;
    EXPECT_EQ(cap_speed(115200), 38400);
    EXPECT_EQ(cap_speed(9600), 9600);
    // Five columns and the terminator. Six digits do not fit, so 115200 is shortened to "115k ".
    char b[6];
    speed_text5(2400, b);
    EXPECT_STREQ(b, " 2400");
    speed_text5(115200, b);
    EXPECT_STREQ(b, "115k ");
    speed_text5(38400, b);
    EXPECT_STREQ(b, "38400");
}

TEST_F(text_test, highlighted_menu_line) {
    settings.HF = 14, settings.HB = 1, settings.OF = 7, settings.OB = 4;
    textattr(0x2a);
    // The percent signs take no column of their own, so x lands in column 7.
    gotoxy(1, 2);
    print_highlighted("[A]dd %x% y [Esc] Exit.");
    EXPECT_EQ(row_text(2, 1, 19), "[A]dd x y [Esc] Exi");
    uint8_t hi = attr(14, 1), lo = attr(7, 4), blink = uint8_t(hi | 0x80);
    const uint8_t want[] = {hi,    hi, hi, lo, lo, lo,  // "[A]dd "
                            blink,                      // x, after the first %
                            hi,    hi,                  // " y" steady after the second
                            hi,    hi, hi, hi, hi, hi,  // " [Esc]"
                            lo,    lo, lo, lo};         // " Exi"
    // Columns count from 1 and the table from 0: column 7 is want[6], the blinking x.
    for (int c = 1; c <= 19; ++c) EXPECT_EQ(cell_read(c, 2).attr, want[c - 1]) << c;
    EXPECT_EQ(current_attr(), 0x2a) << "colours put back";
}

TEST_F(text_test, positioned_output) {
    popup_open(10, 5, 50, 10, "");
    // Positions count from inside the frame: 2, 2 in a window at column 10, row 5 is screen column
    // 12, row 7.
    print_at(2, 2, "hello");
    EXPECT_EQ(row_text(7, 12, 16), "hello");
    printf_at(3, 3, "%d-%s", 42, "x");
    EXPECT_EQ(row_text(8, 13, 16), "42-x");
    print_at(1, 1, "fill the whole line");
    clear_line_at(5, 1);
    EXPECT_EQ(row_text(6, 11, 49), "fill" + std::string(35, ' '));
    // Clearing stops at column 49, so the frame's right edge in column 50 survives.
    EXPECT_EQ(cell_read(50, 6).ch, 179);
    // Queued beforehand, so that the pause finds a key to take.
    keys("k");
    gotoxy(1, 4);
    pause_for_key();
    EXPECT_EQ(row_text(9, 11, 28), " Strike any key...");
    EXPECT_TRUE(term.keys.empty());
}

}  // namespace
