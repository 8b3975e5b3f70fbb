// A shell on an EXEC line, as the README's example starts it: it gets the terminal a terminal
// emulator gives its child, so its prompt shows, typed text echoes, output lines start at the
// left edge and Ctrl-C interrupts the command that runs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 20000;

// True when some screen row begins with text.
bool row_starts_with(const std::string& screen, const std::string& text) {
    std::istringstream in(screen);
    std::string row;
    while (std::getline(in, row))
        if (row.rfind(text, 0) == 0) return true;
    return false;
}

TEST(ExecShellE2E, PromptEchoAndCtrlCInterruptingASleep) {
    temp_dir progdir;
    tmux_session t;
    ASSERT_TRUE(t.start(vxcomm_command(progdir.path(), {"--line=EXEC:sh -i"},
                                       "PS1=" + shell_quote("vxsh$ ") + " ENV=")));
    ASSERT_TRUE(leave_phone_directory(t)) << t.last_screen();
    ASSERT_TRUE(t.wait_for("vxsh$", SLOW)) << t.last_screen();

    t.type("echo term=$TERM-$((6*7))");
    ASSERT_TRUE(t.wait_for("echo term=$TERM-$((6*7))", SLOW)) << "typed text echoes\n"
                                                              << t.last_screen();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("term=ansi-42", SLOW)) << t.last_screen();
    EXPECT_TRUE(row_starts_with(t.last_screen(), "term=ansi-42"))
        << "output lines start at the left edge\n"
        << t.last_screen();

    // A sleep far longer than the wait below: the next command runs only once Ctrl-C has
    // ended it.
    // Ctrl-C goes only once the sleep runs: sent earlier, it would reach the shell itself.
    t.type("sleep 600");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_until([&](const std::string&) { return !t.find_processes("sleep").empty(); },
                             SLOW))
        << t.last_screen();
    t.keys({"C-c"});
    EXPECT_TRUE(t.wait_until([&](const std::string&) { return t.find_processes("sleep").empty(); },
                             SLOW))
        << "Ctrl-C ends the sleep\n"
        << t.last_screen();
    t.type("echo after-$((1+1))");
    t.keys({"Enter"});
    EXPECT_TRUE(t.wait_for("after-2", SLOW)) << t.last_screen();
    EXPECT_TRUE(row_starts_with(t.last_screen(), "after-2")) << t.last_screen();

    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_for("Exit Program?", SLOW)) << t.last_screen();
    t.type("y");
    EXPECT_TRUE(t.wait_dead(SLOW));
}

}  // namespace
