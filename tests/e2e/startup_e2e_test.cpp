// The real program in a real (tmux) terminal: what the user sees, what reaches the line, the
// program directory at first start, and the host terminal left as it was found.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 20000;  // generous: a loaded machine may take seconds to start things

// A peer takes the bytes of the line as they are, so it sets its pseudo-terminal raw (as sz
// or a BBS does), and greets only once it hears a key typed in the online terminal (Ctrl-A),
// which the program handles only once it is up. Everything before the Ctrl-A is skipped.
std::string wait_for_ctrl_a() {
    return "stty raw -echo\n"
           "while c=$(dd bs=1 count=1 2>/dev/null | od -An -tx1); [ \"$c\" != ' 01' ]; do :; "
           "done\n";
}

// A peer on the line: greets (with a few CP437 box characters), then stores the next five
// bytes it receives and says so.
std::string greeting_peer(const temp_dir& d) {
    std::string script = wait_for_ctrl_a() +
                         "printf 'HELLO-PEER \\311\\315\\273\\r\\n'\n"
                         "head -c 5 > " +
                         shell_quote(d.file("got.txt")) +
                         "\n"
                         "printf 'GOT-IT\\r\\n'\n"
                         "exec sleep 60\n";
    write_file(d.file("peer.sh"), script, true);
    return "--line=EXEC:sh " + d.file("peer.sh");
}

// Alt-X asks "Exit Program?"; Y ends the program.
void quit(tmux_session& t) {
    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_for("Exit Program?", SLOW)) << t.last_screen();
    t.type("y");
}

struct E2E : ::testing::Test {
    temp_dir work;     // peer scripts and their output
    temp_dir progdir;  // VXPATH
    tmux_session tmux;

    // Waits for the program to be up (its status line is drawn), then lets the peer greet
    // and waits for the greeting.
    bool greet(tmux_session& t) {
        bool up = t.wait_until(
            [&](const std::string&) {
                return t.capture_with_attributes().find("\x1b[47m") != std::string::npos;
            },
            SLOW);
        if (!up || !leave_phone_directory(t)) return false;
        t.keys({"C-a"});
        return t.wait_for("HELLO-PEER", SLOW);
    }
};

// A peer that shows every byte it receives in hex, "[61]" for an "a".
std::string hex_echo_peer(const temp_dir& d) {
    write_file(d.file("echo.sh"),
               wait_for_ctrl_a() +
                   "printf 'HELLO-PEER \\311\\315\\273\\r\\n'\n"
                   "while :; do\n"
                   "  c=$(dd bs=1 count=1 2>/dev/null | od -An -tx1)\n"
                   "  printf '[%s]' $c\n"
                   "done\n",
               true);
    return "--line=EXEC:sh " + d.file("echo.sh");
}

TEST_F(E2E, PeerOutputIsShownAndTypedKeysReachThePeer) {
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {greeting_peer(work)})));
    ASSERT_TRUE(greet(tmux)) << tmux.last_screen();
    EXPECT_NE(tmux.last_screen().find("HELLO-PEER ╔═╗"), std::string::npos)
        << "CP437 box characters shown as their glyphs\n"
        << tmux.last_screen();
    // Ctrl-C is an ordinary key for the remote side, not an interrupt.
    tmux.type("ab");
    tmux.keys({"C-c"});
    tmux.type("cd");
    ASSERT_TRUE(tmux.wait_for("GOT-IT", SLOW)) << tmux.last_screen();
    EXPECT_EQ(read_file(work.file("got.txt")),
              "ab\x03"
              "cd");
    // The cursor stands where the program put it: the start of the line after the text.
    int col = 0, row = 0;
    bool visible = false;
    EXPECT_TRUE(tmux.wait_until(
        [&](const std::string&) {
            return tmux.cursor(col, row, visible) && col == 1 && row == 3 && visible;
        },
        SLOW))
        << "cursor at " << col << "," << row << (visible ? "" : " hidden");
    quit(tmux);
    ASSERT_TRUE(tmux.wait_dead(SLOW));
    EXPECT_EQ(tmux.pane_exit_status(), 0);
}

TEST_F(E2E, EscReachesThePeerAndCommandKeysSendOnlyTheirVt100Bytes) {
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {hex_echo_peer(work)})));
    ASSERT_TRUE(greet(tmux)) << tmux.last_screen();
    tmux.type("a");
    ASSERT_TRUE(tmux.wait_for("[61]", SLOW)) << tmux.last_screen();
    tmux.keys({"Escape"});  // a lone Esc: sent once the short wait for more has passed
    ASSERT_TRUE(tmux.wait_for("[61][1b]", SLOW)) << tmux.last_screen();
    // Function and Alt keys are the program's own; the cursor and editing keys send the
    // VT-100 sequences (Up, Home, Del, Shift-Tab), and nothing else leaks. (PgDn is left
    // out: with VT-100 emulation off it opens the Receive window.)
    tmux.keys({"F1", "S-F5", "C-F12", "Up", "C-Left", "Home", "DC", "M-5", "BTab"});
    tmux.type("z");
    ASSERT_TRUE(tmux.wait_for("[7a]", SLOW)) << tmux.last_screen();
    EXPECT_NE(tmux.last_screen().find("[61][1b][1b][5b][41][1b][5b][48][7f][1b][4f][78][7a]"),
              std::string::npos)
        << tmux.last_screen();
}

TEST_F(E2E, FirstStartWritesTheConfigurationFile) {
    ASSERT_FALSE(file_exists(progdir.file("VX.CNF")));
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {greeting_peer(work)})));
    ASSERT_TRUE(greet(tmux)) << tmux.last_screen();
    std::string cnf = read_file(progdir.file("VX.CNF"));
    ASSERT_FALSE(cnf.empty());
    EXPECT_EQ(cnf.rfind("CM=1\r\n", 0), 0u) << cnf.substr(0, 40);
    const std::string tail = "RC=18,18,CONNECT 19200/ARQ\r\n";  // entry 18, "18,CONNECT ..."
    ASSERT_GE(cnf.size(), tail.size());
    EXPECT_EQ(cnf.substr(cnf.size() - tail.size()), tail);
}

TEST_F(E2E, InvalidVxpathIsReportedAndStartUpGoesOnAfterAKey) {
    std::string bad = work.file("no-such-dir");
    ASSERT_TRUE(tmux.start(vxcomm_command(bad, {greeting_peer(work)})));
    ASSERT_TRUE(tmux.wait_for("ERROR: VXPATH=" + bad + " is INVALID", SLOW)) << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find("HELLO-PEER"), std::string::npos);
    tmux.keys({"Space"});
    ASSERT_TRUE(greet(tmux)) << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find("INVALID"), std::string::npos);
    // The start directory stands in as the program directory.
    EXPECT_TRUE(file_exists(tmux.start_dir() + "/VX.CNF"));
    EXPECT_FALSE(file_exists(bad));
}

TEST_F(E2E, OnlineColoursFromTheSettingsAreShown) {
    // The first start writes the file; the second shows its colours changed to bright yellow
    // (14) on blue (1).
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {greeting_peer(work)})));
    ASSERT_TRUE(greet(tmux)) << tmux.last_screen();
    quit(tmux);
    ASSERT_TRUE(tmux.wait_dead(SLOW));
    std::string cnf = read_file(progdir.file("VX.CNF"));
    std::size_t fg = cnf.find("\nFG=7\r\n"), bg = cnf.find("\nBG=0\r\n");
    ASSERT_NE(fg, std::string::npos);
    ASSERT_NE(bg, std::string::npos);
    cnf.replace(fg, 7, "\nFG=14\r\n");
    bg = cnf.find("\nBG=0\r\n");
    cnf.replace(bg, 7, "\nBG=1\r\n");
    ASSERT_TRUE(write_file(progdir.file("VX.CNF"), cnf));

    // A 256-colour terminal gets the bright colour itself; an 8-colour one gets bold.
    struct {
        const char* term;
        std::vector<std::string> want;
    } terms[] = {{"tmux-256color", {"\x1b[93m", "\x1b[44m"}},
                 {"screen", {"\x1b[1m", "\x1b[33m", "\x1b[44m"}}};
    for (const auto& t : terms) {
        tmux_session again;
        ASSERT_TRUE(again.start(
            vxcomm_command(progdir.path(), {greeting_peer(work)}, std::string("TERM=") + t.term)));
        ASSERT_TRUE(greet(again)) << again.last_screen();
        std::string sgr = again.capture_with_attributes();
        std::string first_row = sgr.substr(0, sgr.find("HELLO-PEER"));
        for (const std::string& w : t.want)
            EXPECT_NE(first_row.find(w), std::string::npos) << t.term << ": " << first_row;
    }
}

// Runs vxcomm from an interactive shell in the pane, between two `stty -g`.
struct ShellE2E : E2E {
    void SetUp() override {
        ASSERT_TRUE(tmux.start("env PS1='vxsh> ' ENV= LANG=C.UTF-8 sh"));
        ASSERT_TRUE(tmux.wait_for("vxsh>", SLOW)) << tmux.last_screen();
        tmux.type("stty -g > " + shell_quote(work.file("before")) + "; " +
                  vxcomm_command(progdir.path(), {greeting_peer(work)}) + "; stty -g > " +
                  shell_quote(work.file("after")) + "; echo END-$((6*7))");
        tmux.keys({"Enter"});
        ASSERT_TRUE(greet(tmux)) << tmux.last_screen();
    }
    void expect_shell_back_as_before() {
        ASSERT_TRUE(tmux.wait_for("END-42", SLOW)) << tmux.last_screen();
        std::string before = read_file(work.file("before"));
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(read_file(work.file("after")), before);
        // The program's screen is gone: the shell's own screen is back with its prompt.
        EXPECT_EQ(tmux.last_screen().find("HELLO-PEER"), std::string::npos) << tmux.last_screen();
        tmux.type("echo STILL-$((2*21))");
        tmux.keys({"Enter"});
        EXPECT_TRUE(tmux.wait_for("STILL-42", SLOW)) << tmux.last_screen();
    }
};

TEST_F(ShellE2E, AltXLeavesTheTerminalAsItWas) {
    quit(tmux);
    expect_shell_back_as_before();
}

// A terminal its terminfo entry cannot drive: a message, status 1, and the terminal as it was.
TEST_F(E2E, UndrivableTerminalIsRefusedAndLeftAsItWas) {
    struct term_case {
        const char* term;
        const char* why;
    };
    const term_case cases[] = {{"dumb", "It cannot place the cursor."},
                               {"vx-no-such-terminal", "Terminfo does not know it."}};
    ASSERT_TRUE(tmux.start("env PS1='vxsh> ' ENV= LANG=C.UTF-8 sh"));
    ASSERT_TRUE(tmux.wait_for("vxsh>", SLOW)) << tmux.last_screen();
    for (const term_case& c : cases) {
        SCOPED_TRACE(c.term);
        std::string end = std::string("END-") + c.term;
        tmux.type(
            "clear; stty -g > " + shell_quote(work.file("before")) + "; " +
            vxcomm_command(progdir.path(), {greeting_peer(work)}, std::string("TERM=") + c.term) +
            "; echo RC-$?-; stty -g > " + shell_quote(work.file("after")) + "; echo " + end +
            "-$((6*7))");
        tmux.keys({"Enter"});
        ASSERT_TRUE(tmux.wait_for(end + "-42", SLOW)) << tmux.last_screen();
        const std::string& screen = tmux.last_screen();
        EXPECT_NE(screen.find(std::string("cannot use this terminal (TERM=") + c.term + "):"),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find(c.why), std::string::npos) << screen;
        EXPECT_NE(screen.find("RC-1-"), std::string::npos) << screen;
        std::string before = read_file(work.file("before"));
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(read_file(work.file("after")), before);
    }
}

TEST_F(ShellE2E, SigtermLeavesTheTerminalAsItWas) {
    std::vector<int> pids = tmux.find_processes("vxcomm");
    ASSERT_EQ(pids.size(), 1u);
    kill(pids[0], SIGTERM);
    expect_shell_back_as_before();
}

TEST_F(E2E, SmallTerminalGetsANoticeUntilItIsLargeEnough) {
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {hex_echo_peer(work)})));
    ASSERT_TRUE(greet(tmux)) << tmux.last_screen();
    tmux.resize(70, 20);
    ASSERT_TRUE(tmux.wait_for("this terminal is 70x20.", SLOW)) << tmux.last_screen();
    EXPECT_NE(tmux.last_screen().find("press Alt-X to quit."), std::string::npos);
    EXPECT_EQ(tmux.last_screen().find("HELLO-PEER"), std::string::npos);
    tmux.type("q");  // not seen by the user, so not sent
    // tmux may hand the typed byte over after a resize it was asked for later: one more
    // small size first, so the byte has surely come while the notice stood.
    tmux.resize(60, 15);
    ASSERT_TRUE(tmux.wait_for("this terminal is 60x15.", SLOW)) << tmux.last_screen();
    tmux.resize(80, 25);
    ASSERT_TRUE(tmux.wait_for("HELLO-PEER", SLOW)) << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find("needs 80x24"), std::string::npos);
    tmux.type("z");
    ASSERT_TRUE(tmux.wait_for("[7a]", SLOW)) << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find("[71]"), std::string::npos) << tmux.last_screen();
    // Too small again: Alt-X, which the notice offers, ends the program at once.
    tmux.resize(40, 10);
    ASSERT_TRUE(tmux.wait_for("this terminal is 40x10.", SLOW)) << tmux.last_screen();
    tmux.keys({"M-x"});
    ASSERT_TRUE(tmux.wait_dead(SLOW)) << tmux.last_screen();
    EXPECT_EQ(tmux.pane_exit_status(), 0);
}

TEST_F(E2E, TerminalOf24RowsRunsWithoutTheStatusLine) {
    const std::string note = "This terminal has 24 rows: vxcomm runs without its status line.";
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {hex_echo_peer(work)}), 80, 24));
    ASSERT_TRUE(tmux.wait_for(note, SLOW)) << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find("needs 80x"), std::string::npos);
    // The note covers the phone directory's title; its legend shows it is open. The first
    // key takes the note down and, here, leaves the directory.
    ASSERT_TRUE(tmux.wait_for("[E]xch Ph Dir", SLOW)) << tmux.last_screen();
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.wait_until(
        [](const std::string& s) { return s.find("[E]xch Ph Dir") == std::string::npos; }, SLOW))
        << tmux.last_screen();
    tmux.keys({"C-a"});
    ASSERT_TRUE(tmux.wait_for("HELLO-PEER", SLOW)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_until(
        [&](const std::string& s) { return s.find(note) == std::string::npos; }, SLOW))
        << tmux.last_screen();
    // Typed keys reach the line; the terminal's Backspace (DEL) goes out as the PC's BS.
    tmux.type("a");
    tmux.keys({"BSpace"});
    tmux.type("b");
    ASSERT_TRUE(tmux.wait_for("[61][08][62]", SLOW)) << tmux.last_screen();

    // A 25th row brings the status line back; losing it again hides it, without the note.
    tmux.resize(80, 25);
    ASSERT_TRUE(tmux.wait_for("Alt-H=Help", SLOW)) << tmux.last_screen();
    // A larger terminal keeps the screen at the top left: the status line on row 25.
    tmux.resize(100, 30);
    auto row_25_has_the_line = [](const std::string& s) {
        std::vector<std::string> rows;
        for (std::size_t at = 0, nl; at <= s.size(); at = nl + 1) {
            nl = s.find('\n', at);
            if (nl == std::string::npos) nl = s.size();
            rows.push_back(s.substr(at, nl - at));
        }
        return rows.size() >= 25 && rows[24].rfind(std::string(15, ' ') + "│ Alt-H=Help", 0) == 0;
    };
    ASSERT_TRUE(tmux.wait_until(row_25_has_the_line, SLOW)) << tmux.last_screen();
    tmux.resize(80, 24);
    ASSERT_TRUE(tmux.wait_until(
        [](const std::string& s) { return s.find("Alt-H=Help") == std::string::npos; }, SLOW))
        << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find(note), std::string::npos);
    EXPECT_NE(tmux.last_screen().find("[61][08][62]"), std::string::npos);
    quit(tmux);
    ASSERT_TRUE(tmux.wait_dead(SLOW));
    EXPECT_EQ(tmux.pane_exit_status(), 0);
}

TEST_F(E2E, BackspaceAndDeleteReachTheLineAsThePcKeys) {
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {hex_echo_peer(work)})));
    ASSERT_TRUE(greet(tmux)) << tmux.last_screen();
    // tmux sends DEL for Backspace, as Linux terminals do; others send BS (Ctrl-H).
    tmux.keys({"BSpace", "C-h", "DC"});
    tmux.type("z");
    ASSERT_TRUE(tmux.wait_for("[08][08][7f][7a]", SLOW)) << tmux.last_screen();
}

// The harness must be able to fail: text that never appears is reported as not found.
TEST_F(E2E, WaitingForTextThatNeverAppearsFails) {
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {greeting_peer(work)})));
    ASSERT_TRUE(greet(tmux)) << tmux.last_screen();
    EXPECT_FALSE(tmux.wait_for("THIS-TEXT-IS-NEVER-SHOWN", 1500));
    EXPECT_FALSE(tmux.pane_dead());
}

}  // namespace
