// The log file: the line form of every entry, the LOG STARTED line on creation only, nothing
// written while LG is off, and the manual note prompt.
#include "capture/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "config/settings.h"
#include "dos/test_util.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/popup.h"

namespace {

struct form_case {
    const char* date;
    const char* clock;
    const char* text;
    const char* want;
};

class LogForm : public ::testing::TestWithParam<form_case> {};

// An entry is the first five characters of the date, a blank, the first five of the clock, a
// blank, the text and CR LF: the year and the seconds are dropped. Each control character becomes
// one blank, so ESC [1m leaves " [1m", and an empty text still keeps the blank after the time.
TEST_P(LogForm, StampsDateAndClockAndBlanksControls) {
    const form_case& c = GetParam();
    char out[320];
    log_entry_format(c.date, c.clock, c.text, out, sizeof out);
    EXPECT_STREQ(out, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LogForm,
    ::testing::Values(form_case{"12-20-26", "13:05.22", "CONNECT 2400 Board",
                                "12-20 13:05 CONNECT 2400 Board\r\n"},
                      // Leading blanks of a one-digit month or hour stay: the columns line up.
                      form_case{" 3-07-89", " 9:05.00", "DISCONNECT      2.30",
                                " 3-07  9:05 DISCONNECT      2.30\r\n"},
                      // The hour after midnight is written 24.
                      form_case{" 1-01-27", "24:01.30", "  ; note", " 1-01 24:01   ; note\r\n"},
                      form_case{"12-20-26", "13:05.22", "  ; a\ttab\x1b[1m",
                                "12-20 13:05   ; a tab [1m\r\n"},
                      form_case{"12-20-26", "13:05.22", "", "12-20 13:05 \r\n"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

class LogFile : public ::testing::Test {
  protected:
    temp_dir tmp;
    test_clock clk;
    // Declared after clk so that it is destroyed first: it holds a pointer to that clock.
    clock_scope cs{&clk};
    headless_frontend keys;
    void SetUp() override {
        frontend_install(&keys);
        screen_init();
        popup_reset();
        settings = settings_t();
        settings.LO = tmp.path;
        date_override = 20261220;
        // The time of day in hundredths of a second: 14:05 is 50700 seconds, or 5070000, which
        // gives the 14:05 in the entries below.
        clk.day_base = (14 * 3600 + 5 * 60) * 100;
    }
    void TearDown() override {
        // Closes the log even when a test stopped early, before tmp removes the directory the file
        // is in.
        log_end();
        log_to_printer = 0;
        date_override = 0;
        // The installed front end is a member of this fixture, so the global pointer must be
        // cleared before the object goes.
        frontend_install(nullptr);
    }
    std::string log() {
        std::ifstream f(tmp / "VX.LOG", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

TEST_F(LogFile, StartedLineOnlyWhenTheFileIsCreated) {
    settings.LG = "TRUE";
    log_begin();
    ASSERT_EQ(log_active, 1);
    log_line("first");
    log_end();
    // The file exists now, so this opening must add neither a second LOG STARTED line nor lose the
    // first entry.
    log_begin();  // the next start appends
    log_line("second");
    log_end();
    EXPECT_EQ(log(),
              "\r\nLOG STARTED: 12-20-26\r\n\r\n12-20 14:05 first\r\n12-20 14:05 second\r\n");
}

TEST_F(LogFile, NothingIsWrittenWithLgOff) {
    settings.LG = "FALSE";
    settings.PT = ">" + (tmp / "printer.txt");
    // Printing is asked for here, yet LG governs both: with the log off, no entry reaches the
    // printer either.
    log_to_printer = 1;
    log_begin();
    EXPECT_EQ(log_active, 0);
    log_line("CONNECT 2400 X");
    EXPECT_FALSE(std::filesystem::exists(tmp / "VX.LOG"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "printer.txt"));
}

TEST_F(LogFile, EachEntryIsPrintedTooWhenAsked) {
    settings.LG = "TRUE";
    // A PT that begins with > names a file, which lets the test read what was printed.
    settings.PT = ">" + (tmp / "printer.txt");
    log_to_printer = 1;
    log_begin();
    log_line("CONNECT 2400 Board");
    log_line("DISCONNECT      1.05");
    // Both outputs are read after log_end, so the check does not depend on when an entry reaches
    // the file.
    log_end();
    std::ifstream f(tmp / "printer.txt", std::ios::binary);
    std::string printed(std::istreambuf_iterator<char>(f), {});
    // The LOG STARTED line belongs to the log file alone; the printer gets just the entries.
    EXPECT_EQ(printed, "12-20 14:05 CONNECT 2400 Board\r\n12-20 14:05 DISCONNECT      1.05\r\n");
}

TEST_F(LogFile, AnUnwritableDirectoryIsReportedAndTheProgramGoesOn) {
    settings.LG = "TRUE";
    settings.LO = tmp / "no/such/dir";
    log_begin();
    EXPECT_EQ(log_active, 0);
    std::string screen;
    // The rows are joined without a break, so a message that runs past column 80 into the next row
    // is still found. Note that cell_read takes the column first.
    for (int r = 1; r <= 24; ++r)
        for (int c = 1; c <= 80; ++c) screen += char(cell_read(c, r).ch);
    EXPECT_NE(screen.find("ERROR: Cannot open log: " + settings.LO.str()), std::string::npos);
    log_line("lost");  // does nothing, harmlessly
}

TEST_F(LogFile, ManualNotesUntilAnEmptyLine) {
    settings.LG = "TRUE";
    log_begin();
    // The first Enter ends the note and the second, on an empty line, ends the prompt without
    // writing an entry.
    keys.push_keys("called\tback\r\r");
    log_note_prompt();
    log_end();
    std::string l = log();
    EXPECT_NE(l.find("12-20 14:05   ; called back\r\n"), std::string::npos) << l;
    EXPECT_EQ(l.find(";", l.find("; called") + 1), std::string::npos) << "one note\n" << l;
    EXPECT_EQ(popup_stack.depth, 0);
}

TEST_F(LogFile, ManualNoteWithTheLogClosedSaysSo) {
    // No log_begin was called, so the prompt can only show its message and wait for this key.
    keys.push_keys(" ");
    log_note_prompt();
    EXPECT_TRUE(keys.keys.empty());  // the key was awaited
    EXPECT_FALSE(std::filesystem::exists(tmp / "VX.LOG"));
}

}  // namespace
