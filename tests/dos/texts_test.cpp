// The time, date and rate texts, the error lines and the string helpers.
#include <gtest/gtest.h>

#include <string>

#include "dos/files.h"
#include "dos/test_util.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/popup.h"

// Checks the fixed-width time and date texts, the figures worked out from them, the error lines on
// the screen and the string helpers. Time tests put a test_clock in place through clock_scope, so
// the present moment is day_base, in hundredths of a second since midnight, plus whatever the
// clock was advanced. elapsed_text leaves its result in elapsed_last, and rate_of works from that
// last result, so the order of these two calls matters. The Reports tests draw on a headless
// screen and read it back as text.
TEST(TimeText, BothFormsOfADuration) {
    struct {
        int h, m, s;
        const char* want;
    } cases[] = {
        {1, 2, 5, " 1:02.05"},   {0, 2, 5, "    2.05"},  {0, 0, 0, "    0.00"},
        {0, 59, 59, "   59.59"}, {12, 0, 7, "12:00.07"}, {24, 5, 0, "24:05.00"},
    };
    for (auto& c : cases) {
        char out[12];
        time_text(c.h, c.m, c.s, out);
        EXPECT_STREQ(out, c.want) << c.h << ":" << c.m << "." << c.s;
        int h, m, s;
        time_text_parse(out, &h, &m, &s);
        // Comparing totals in seconds proves that the blank-padded form without hours parses as
        // well as the full one.
        EXPECT_EQ(h * 3600 + m * 60 + s, c.h * 3600 + c.m * 60 + c.s) << out;
    }
}

TEST(TimeText, TheClockShowsMidnightAs24) {
    test_clock clk;
    clock_scope cs(&clk);
    char out[12];
    clk.day_base = 0;
    clk.advance_ms(3 * 60000 + 4000);
    current_time_text(out);
    EXPECT_STREQ(out, "24:03.04");
    // The 3:04 advanced earlier still counts, so 9:05.00 becomes 9:08.04.
    clk.day_base = 9 * 360000 + 5 * 6000;
    current_time_text(out);
    EXPECT_STREQ(out, " 9:08.04");
}

TEST(DateText, MonthFirstWithATwoDigitYear) {
    char out[12];
    date_text(1, 5, 1989, out);
    EXPECT_STREQ(out, " 1-05-89");
    date_text(12, 31, 1988, out);
    EXPECT_STREQ(out, "12-31-88");
    date_text(12, 20, 2026, out);
    EXPECT_STREQ(out, "12-20-26");  // fits the directory's 8-character date field
    // The override is a number in year, month, day order: 2007, 03, 04.
    date_override = 20070304;
    current_date_text(out);
    EXPECT_STREQ(out, " 3-04-07");
    // It is a global, so clearing it also keeps the fixed date out of later tests. Today's date
    // varies, hence only its length is checked.
    date_override = 0;
    current_date_text(out);
    EXPECT_EQ(std::string(out).size(), 8u);
}

TEST(ElapsedText, BorrowsThroughSecondsMinutesAndMidnight) {
    test_clock clk;
    clock_scope cs(&clk);
    struct {
        int now_h, now_m, now_s;
        const char* start;
        const char* want;
    } cases[] = {
        {12, 10, 5, "12:08.00", "    2.05"},
        {13, 10, 5, "12:08.00", " 1:02.05"},
        {12, 0, 0, "11:59.59", "    0.01"},
        {0, 1, 0, "23:59.00", "    2.00"},   // over midnight: the clock reads 24:01.00
        {1, 0, 0, "24:30.00", "   30.00"},   // started at half past midnight
        {0, 30, 0, " 1:00.00", "23:30.00"},  // a negative hour count adds 24
    };
    for (auto& c : cases) {
        clk.now_us = 0;
        clk.day_base = c.now_h * 360000 + c.now_m * 6000 + c.now_s * 100;
        char out[12];
        // For the 24:30.00 start at 1:00.00, the minutes borrow an hour (0 - 30 becomes 30), the
        // hours come to 1 - 24 - 1 = -24, and adding 24 leaves 30 minutes.
        elapsed_text(c.start, out);
        EXPECT_STREQ(out, c.want) << c.start;
        EXPECT_STREQ(elapsed_last, c.want);
    }
}

TEST(MinutesBetween, DropsSecondsAndWrapsAtMidnight) {
    // The exact gap is 61 minutes and 1 second; dropping the 59 seconds first makes it 62.
    EXPECT_EQ(minutes_between("12:08.59", "13:10.00"), 62);
    EXPECT_EQ(minutes_between("    2.05", " 1:02.05"), 60);
    EXPECT_EQ(minutes_between("23:50.00", "24:10.00"), 20);
    // 10 - 1430 is negative, so a day of 1440 minutes is added, giving 20. The 24:10 form above
    // needs no such step.
    EXPECT_EQ(minutes_between("23:50.00", " 0:10.00"), 20);
}

TEST(RateOf, CpsAndEfficiencyOverTheLastElapsedText) {
    test_clock clk;
    clock_scope cs(&clk);
    clk.day_base = 12 * 360000 + 100 * 100;  // 12:01.40
    char out[12];
    elapsed_text("12:00.00", out);  // 100 seconds
    ASSERT_STREQ(out, "    1.40");
    int32_t cps, eff;
    rate_of(22000, 2400, &cps, &eff);
    EXPECT_EQ(cps, 220);
    EXPECT_EQ(eff, 91);                      // 220 of the 240 bytes a second of 2400 bit/s
    rate_of(100000000, 115200, &cps, &eff);  // large transfers do not overflow
    // 100000000 bytes in 100 seconds. Against 11520 bytes a second that is 8680 percent:
    // efficiency is rounded down and not capped at 100.
    EXPECT_EQ(cps, 1000000);
    EXPECT_EQ(eff, 8680);
    rate_of(500, 0, &cps, &eff);  // no line speed: no efficiency, no crash
    EXPECT_EQ(eff, 0);
    elapsed_text("12:01.40", out);  // no time at all counts as one second
    rate_of(300, 2400, &cps, &eff);
    EXPECT_EQ(cps, 300);
    // 300 of 240 bytes a second.
    EXPECT_EQ(eff, 125);
}

// Gives each report test an empty full-size screen, so that screen_text holds nothing but what the
// report wrote. The frontend goes in before the first screen call.
class Reports : public ::testing::Test {
  protected:
    headless_frontend hf;
    void SetUp() override {
        frontend_install(&hf);
        window(1, 1, 80, 25);
        textattr(7);
        clrscr();
    }
    // hf dies with the fixture, so the installed pointer must not outlive it.
    void TearDown() override { frontend_install(nullptr); }
};

TEST_F(Reports, TheOneFormOfFileErrors) {
    report_error("Unable to go on");
    report_cannot("expand Phone Directory");
    report_access("/home/Me/vx.dir");
    EXPECT_EQ(screen_text(),
              " ERROR: Unable to go on.\n"
              " ERROR: Cannot expand Phone Directory.\n"
              " ERROR: Cannot access /home/Me/vx.dir.\n");
}

TEST_F(Reports, AccessResultSetsTheTransferResult) {
    // Cleared first, so the 3 below can only come from the call.
    xfer_result_code = 0;
    report_access_result("up/Files.ZIP");
    EXPECT_EQ(xfer_result_code, 3);
    EXPECT_EQ(screen_text(), " ERROR: Cannot access up/Files.ZIP.\n");
}

TEST_F(Reports, ReportAndWaitTakesOneKey) {
    hf.push_keys("xy");
    report_and_wait("Disk full");
    EXPECT_EQ(screen_text(), " ERROR: Disk full.\n Press any key.\n");
    // Two keys were waiting and one is left: the wait must not swallow input typed ahead.
    EXPECT_EQ(hf.keys.size(), 1u);
}

TEST_F(Reports, CurrentDirectory) {
    cwd_guard g;
    temp_dir t;
    std::filesystem::current_path(t.path);
    show_current_dir();
    // Compared with the path the system reports, not t.path, which could differ if /tmp were a
    // symbolic link.
    EXPECT_EQ(screen_row(1), "   Current Directory: " + std::filesystem::current_path().string());
}

TEST(StringHelpers, InsertDeleteFindTrimCopy) {
    char s[12] = "ABCDEF";
    // Positions count from 1, so 3 means before the 'C'.
    str_insert(s, sizeof s, "xy", 3);
    EXPECT_STREQ(s, "ABxyCDEF");
    // 12 bytes hold 11 characters and 8 are in use, so only "123" goes in; the inserted text is
    // cut, not the old tail.
    str_insert(s, sizeof s, "1234", 1);  // cut to the buffer
    EXPECT_STREQ(s, "123ABxyCDEF");
    str_insert(s, sizeof s, "z", 99);
    EXPECT_STREQ(s, "123ABxyCDEF");
    char t[12] = "ABC";
    str_insert(t, sizeof t, "!", 9);  // past the end: appended
    EXPECT_STREQ(t, "ABC!");
    str_delete(s, 4, 4);
    EXPECT_STREQ(s, "123CDEF");
    // A count beyond the end removes just what is there, here "EF".
    str_delete(s, 6, 10);
    EXPECT_STREQ(s, "123CD");
    str_delete(s, 9, 1);
    EXPECT_STREQ(s, "123CD");

    struct {
        const char *hay, *needle;
        bool ic;
        int want;
    } finds[] = {
        {"The Board", "BOARD", true, 4}, {"The Board", "BOARD", false, -1},
        {"The Board", "", false, 0},     {"aaa", "aaaa", true, -1},
        {"abcabc", "cab", false, 2},
    };
    // Unlike the positions above, the result counts from 0, with -1 for not found; an empty needle
    // is found at 0.
    for (auto& f : finds) EXPECT_EQ(str_find(f.hay, f.needle, f.ic), f.want) << f.hay << f.needle;

    char u[16] = "   lead";
    str_ltrim(u);
    EXPECT_STREQ(u, "lead");
    char d[5];
    str_substr(d, sizeof d, "ABCDEFGH", 2, 3);
    EXPECT_STREQ(d, "BCD");
    // d has room for 4 characters and the closing zero, so the 6 available from position 3 are cut
    // to "CDEF".
    str_substr(d, sizeof d, "ABCDEFGH", 3, 10);  // bounded by the buffer
    EXPECT_STREQ(d, "CDEF");
    str_substr(d, sizeof d, "ABC", 5, 2);
    EXPECT_STREQ(d, "");

    // The semicolon at 3 wins over the earlier blank at 1. Without a semicolon the blank is taken,
    // and a comma serves when neither is there.
    EXPECT_EQ(list_separator("a b;c,d"), 3);
    EXPECT_EQ(list_separator("a b,c"), 1);
    EXPECT_EQ(list_separator("ab,c"), 2);
    EXPECT_EQ(list_separator("abc"), -1);
}
