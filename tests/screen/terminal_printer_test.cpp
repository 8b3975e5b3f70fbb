// Printer echo, media copy and pagination into a file target, and a printer that cannot be
// reached: reported once, printing stops, the session goes on.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/printer.h"
#include "screen/statusline.h"
#include "terminal_support.h"
#include "support/eventually.h"
#include "support/test_names.h"

namespace {

class terminal_printer_test : public printer_file_test {
  protected:
    std::string printed() {
        printer_end_job();
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static std::string read_text(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static bool screen_has(const std::string& text) {
        for (int r = 1; r <= 24; ++r)
            if (row(r).find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(terminal_printer_test, echo_on_and_off_by_media_copy) {
    dialect(true);
    status_redraw = 0;
    feed("before\r\n\033[?5iprinted\r\n\033[?4iafter");
    EXPECT_EQ(printed(), "printed\r\n");
    EXPECT_EQ(row(2), "printed");
    EXPECT_EQ(status_redraw, 15);
}

TEST_F(terminal_printer_test, printer_only_mode_hides_the_text) {
    dialect(true);
    feed("\033[5isecret\r\n\033[4ishown");
    EXPECT_EQ(printed(), "secret\r\n");
    EXPECT_FALSE(screen_has("secret"));
    EXPECT_EQ(row(1), "shown");
}

TEST_F(terminal_printer_test, print_screen) {
    dialect(true);
    feed("line one\r\n  line two\033[i");
    std::string want = "line one\r\n  line two\r\n";
    for (int r = 3; r <= 25; ++r) want += "\r\n";
    EXPECT_EQ(printed(), want + "\f");
}

// A printer command that notes every job it runs: the host's print requests in one burst make
// one job, sent after a quiet second; the next burst is the next job.
TEST_F(terminal_printer_test, a_burst_of_host_print_requests_is_one_job) {
    std::string jobs = path + ".jobs";
    settings.PT = "cat >> " + path + "; echo job >> " + jobs;
    dialect(true);
    feed("page");
    for (int i = 0; i < 300; ++i) {
        feed(i % 2 ? "\033[i" : "\033[5ix\033[4i");
        clock.advance_ms(10);
        term_printer_tick();
    }
    EXPECT_TRUE(printer_job_open());
    EXPECT_EQ(read_text(jobs), "");
    clock.advance_ms(989);  // the last request came 10 ms before the loop ended
    term_printer_tick();
    EXPECT_TRUE(printer_job_open()) << "ended before a quiet second";
    clock.advance_ms(1);
    term_printer_tick();
    EXPECT_FALSE(printer_job_open());
    EXPECT_EQ(read_text(jobs), "job\n");
    std::string out = read_text(path);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\f'), 150);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 150);
    feed("\033[i");  // a second burst
    clock.advance_ms(1000);
    term_printer_tick();
    EXPECT_EQ(read_text(jobs), "job\njob\n");
    std::remove(jobs.c_str());
}

// Printing the user switches off ends the job at once.
TEST_F(terminal_printer_test, the_user_switching_printing_off_sends_the_job_at_once) {
    std::string jobs = path + ".jobs";
    settings.PT = "cat >> " + path + "; echo job >> " + jobs;
    term_printer_echo(1);
    feed("typed\r\n");
    term_printer_echo(0);
    EXPECT_FALSE(printer_job_open());
    EXPECT_EQ(read_text(jobs), "job\n");
    EXPECT_EQ(read_text(path), "typed\r\n");
    std::remove(jobs.c_str());
}

TEST_F(terminal_printer_test, pagination_puts_a_form_feed_every_lp_lines) {
    settings.PG = "TRUE";
    settings.LP = 2;
    term_printer_echo(1);
    feed("1\r\n2\r\n3\r\n");
    EXPECT_EQ(printed(), "1\r\n2\r\n\f3\r\n");
}

TEST_F(terminal_printer_test, tab_and_form_feed_reach_the_printer) {
    term_printer_echo(1);
    feed("a\tb\x0c");
    EXPECT_EQ(printed(), "a       b\f");
}

TEST_F(terminal_printer_test, reset_ends_printer_echo) {
    term_printer_echo(1);
    feed("x");
    term_reset();
    feed("y");
    EXPECT_EQ(term_state.printer_echo, 0);
    EXPECT_EQ(printed(), "x");
}

// A printer that cannot be reached (a failing command, a file that cannot be opened).
class terminal_printer_failure_test : public terminal_test,
                                      public ::testing::WithParamInterface<const char*> {};

TEST_P(terminal_printer_failure_test, reported_once_and_echo_stops) {
    settings.PT = GetParam();
    window(1, 1, 80, 24);
    term_printer_echo(1);
    // A command that dies is noticed at a later write or when the job ends; the test waits on
    // the real clock for that, a line at a time.
    eventually([&] {
        feed("some text for the printer\r\n");
        return !term_state.printer_echo;
    });
    if (term_state.printer_echo) term_printer_echo(0);
    feed("more text\r\n");
    EXPECT_EQ(term_state.printer_echo, 0);
    int reports = 0;
    for (int r = 1; r <= 24; ++r)
        if (row(r) == " ERROR: Cannot reach the printer.") ++reports;
    EXPECT_EQ(reports, 1);
    feed("\033[2Jstill going");
    EXPECT_EQ(row(1), "still going");
}

TEST_F(terminal_test, printer_only_mode_ends_when_the_printer_fails) {
    settings.PT = ">/nonexistent-dir/printer.txt";
    dialect(true);
    feed("\033[5ilost?\r\nshown");
    EXPECT_EQ(term_state.screen_output, 1);
    EXPECT_EQ(term_state.printer_echo, 0);
    EXPECT_EQ(row(2), " ERROR: Cannot reach the printer.");
    EXPECT_EQ(row(3), "ost?");  // from the failed character on, the text is shown
    EXPECT_EQ(row(4), "shown");
}

INSTANTIATE_TEST_SUITE_P(terminal, terminal_printer_failure_test,
                         ::testing::Values("exit 3", "/nonexistent-printer-command",
                                           ">/nonexistent-dir/printer.txt"),
                         [](const auto& info) { return test_name(info.param); });

}  // namespace

namespace {

// --printer=DEST for one run wins over the setting, which stays as it was (it is saved).
TEST_F(terminal_printer_test, the_command_line_printer_wins_over_the_setting) {
    std::string setting_path = path + ".setting";
    settings.PT = ">" + setting_path;
    printer_override = ">" + path;
    dialect(true);
    feed("\033[?5ito the argument\r\n\033[?4i");
    printer_override = "";
    EXPECT_EQ(printed(), "to the argument\r\n");
    std::ifstream other(setting_path);
    EXPECT_FALSE(other.good());
    EXPECT_EQ(settings.PT.str(), ">" + setting_path);
}

}  // namespace

namespace {

// A printer command from a settings file the user has not confirmed never runs; once it is
// confirmed it does.
TEST_F(terminal_printer_test, an_unconfirmed_printer_command_never_runs) {
    std::string own = path + ".home";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string saved = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", own.c_str(), 1);
    settings_forget_confirmations();
    program_dir_trusted = 0;
    std::string command = "cat > " + path + ".ran";
    settings.PT = command;
    dialect(true);
    feed("\033[?5inot for that command\r\n\033[?4i");
    printer_end_job();
    EXPECT_FALSE(std::ifstream(path + ".ran").good());
    settings_command_confirm(command);
    feed("\033[?5iconfirmed\r\n\033[?4i");
    printer_end_job();
    std::ifstream ran(path + ".ran");
    std::stringstream ss;
    ss << ran.rdbuf();
    EXPECT_EQ(ss.str(), "confirmed\r\n");
    program_dir_trusted = 1;
    settings_forget_confirmations();
    if (xdg)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::remove((path + ".ran").c_str());
    std::system(("rm -rf '" + own + "'").c_str());
}

}  // namespace
