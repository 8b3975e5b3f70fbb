// Whole scripts run from files: nesting, chaining, repetition, CASE blocks, the end reasons,
// WAIT and WHEN against a host on the line, and Esc.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "capture/log.h"
#include "config/settings.h"
#include "dos/files.h"
#include "phonedir/dialing.h"
#include "phonedir/dirfile.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "script/script.h"
#include "script/terminal_text.h"
#include "serial/driver.h"
#include "support/line_sent.h"

namespace {

// Runs whole script files through run_script and checks what reaches the headless screen, the far
// side of the line and the global settings. SetUp installs the headless frontend, the test clock
// and the speaker recorder, points settings.SP at a new temporary directory and opens the line on
// a peer. A test writes its scripts there, queues keys or host bytes beforehand, since run_script
// returns only once the script has ended, and then compares terminal_text() or sent(). The globals
// outlive a test, so SetUp resets them and TearDown uninstalls the fakes before the members they
// point to are destroyed.
class ScriptRun : public ::testing::Test {
  protected:
    headless_frontend term;
    test_clock clock;
    speaker_recorder speaker;
    std::filesystem::path dir;
    // The test's end of the line, filled in by make_peer_line; -1 tells TearDown that there is
    // nothing to close.
    int peer = -1;
    int16_t quit = 0;

    void SetUp() override {
        clock_install(&clock);
        frontend_install(&term);
        speaker_install(&speaker);
        settings = settings_t();
        quiet_mode = 1;
        char tmpl[] = "/tmp/vx_script_XXXXXX";
        // mkdtemp replaces the X's in tmpl itself, so tmpl must be a writable array and dir can be
        // taken from it only afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        settings.SP = dir.string();
        script_env = script_env_t();
        script_links = script_links_t();
        script_links.quit_requested = &quit;
        connection_name = "";
        screen_init();
        popup_reset();
        // The same rows 1 to 24 that terminal_text() reads.
        window(1, 1, 80, 24);
        textattr(7);
        ASSERT_EQ(com_open_device(make_peer_line(peer)), 0);
    }
    void TearDown() override {
        // The line goes first: the driver takes a peer that closes under an open line for a lost
        // line.
        com_close();
        if (peer >= 0) close(peer);
        std::filesystem::remove_all(dir);
        speaker_install(nullptr);
        frontend_install(nullptr);
        clock_install(nullptr);
    }
    // Binary mode keeps each "\r\n" as written. The temporary stream is closed at the end of the
    // statement, so the script can be run at once.
    void file(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // Returns once the bytes are in the receive ring, after about two seconds of real time at
    // most. Call it while nothing takes bytes, or the count may never reach the expected value. A
    // failed ASSERT leaves only this helper, not the calling test.
    void host_says(const std::string& text) {
        size_t before = rx_ring.count.load();
        ASSERT_EQ(write(peer, text.data(), text.size()), ssize_t(text.size()));
        for (int i = 0; i < 2000 && rx_ring.count.load() < before + text.size(); ++i) usleep(1000);
        ASSERT_GE(rx_ring.count.load(), before + text.size());
    }
    std::string sent() { return read_sent(peer); }
};

TEST_F(ScriptRun, CallChainQuitAndVariablesAcrossThem) {
    file("MAIN.SCR",
         "; a comment line\r\n"
         "V1 = shared\r\n"
         "CALL sub\r\n"
         "WRITELN \"back \" %1\r\n"
         "CHAIN last\r\n"
         "WRITELN never\r\n");
    file("sub.scr", "WRITELN \"in sub \" %1\r\nV1 = changed\r\nQUIT\r\nWRITELN never\r\n");
    file("LAST.SCR", "WRITELN last: %1\r\n");
    run_script("main");
    // QUIT ends only the called script, so MAIN goes on and sees the changed V1, while CHAIN does
    // not come back. WRITELN joins its tokens without blanks: "last: %1" gives "last:changed", but
    // the quoted "in sub " keeps its own blank.
    EXPECT_EQ(terminal_text(), "in sub shared\nback changed\nlast:changed\n");
    EXPECT_EQ(script_env.depth, 0);
    EXPECT_STREQ(ensure_variable(1), "");  // freed when the outermost script ended
}

TEST_F(ScriptRun, CycleRepeatsWithTheFirstPassEcho) {
    // V1 starts empty, which ADD counts as 0, and keeps its value from pass to pass. CYCLE 3 means
    // three passes in all, after which the script goes on below it.
    file("C.SCR", "V1 ADD %1 1\r\nWRITE %1;\r\nECHO OFF\r\nCYCLE 3\r\nWRITELN done\r\n");
    run_script("c");
    EXPECT_EQ(terminal_text(), "000001;000002;000003;done\n");
}

TEST_F(ScriptRun, CaseBranchesDoNotExcludeEachOther) {
    file("K.SCR",
         "CASE Hello\r\n"
         "WRITELN skipped before any selector\r\n"
         "= hello\r\n"
         "WRITELN equal\r\n"
         "~ ELL\r\n"
         "WRITELN contains\r\n"
         "> z\r\n"
         "WRITELN after z\r\n"
         "?\r\n"
         "WRITELN otherwise\r\n"
         "ESAC\r\n"
         "CASE abc\r\n"
         "= x\r\n"
         "WRITELN no\r\n"
         "?\r\n"
         "WRITELN otherwise\r\n"
         "esac\r\n"
         "WRITELN end\r\n");
    run_script("K");
    // "Hello" equals "hello" and contains "ELL", so both branches run; "> z" fails. The first "?"
    // is passed over because a branch has matched, and the second CASE starts afresh, so its "?"
    // runs.
    EXPECT_EQ(terminal_text(), "equal\ncontains\notherwise\nend\n");
}

TEST_F(ScriptRun, UnknownCommandEndsTheScriptWithItsTail) {
    // A semicolon starts a comment only in the first column. After blanks it is part of a command
    // word, which the message shows in upper case with the words after it.
    file("U.SCR", "WRITELN one\r\n  ;not a comment\r\nWRITELN never\r\n");
    run_script("U");
    EXPECT_EQ(terminal_text(), "one\nERROR: Unknown command,  {;NOT}  {a}  {comment}\n");
    file("Z.SCR", "C:\r\nZ:\r\nWRITELN never\r\n");
    // Blank the screen first, since terminal_text() reads the whole area and would still find the
    // first script's output.
    screen_init();
    window(1, 1, 80, 24);
    run_script("Z");
    EXPECT_EQ(terminal_text(), "ERROR: Unknown command,  {Z:}\n");
}

TEST_F(ScriptRun, MissingScriptAsksAndStops) {
    // The answer must be queued before the run, because the question is asked inside run_script.
    term.push_keys("N");
    run_script("nothere");
    EXPECT_EQ(terminal_text(),
              "Cannot locate NOTHERE.  Continue? N\nScript processing terminated.\n");
}

TEST_F(ScriptRun, WhenAnswersOnTheWayAndWaitSucceeds) {
    file("LOGON.SCR",
         "WHEN ogin: THEN guest|\r\n"
         "WAIT 10 FOR assword:\r\n"
         "SENDLN secret\r\n"
         "WRITELN fail=%FAIL\r\n");
    host_says("Welcome\r\nlogin: ");
    host_says("Password: ");
    run_script("LOGON");
    // WHEN's reply goes out while WAIT is still looking for its own text, hence the order. The "|"
    // in the reply is sent as a carriage return, and SENDLN adds one of its own.
    EXPECT_EQ(sent(), "guest\rsecret\r");
    EXPECT_NE(terminal_text().find("fail=0"), std::string::npos) << terminal_text();
}

TEST_F(ScriptRun, WaitTimesOutAfterSilenceAndSetsFail) {
    file("T.SCR", "WAIT 3 FOR nothing\r\nWRITELN fail=%FAIL\r\n");
    int64_t start = clock.mono_ms();
    run_script("T");
    EXPECT_EQ(terminal_text(), "ERROR: Timeout waiting for {nothing}\nfail=1\n");
    // Measured on the installed test clock, not in real time. A timeout sets %FAIL but does not
    // end the script.
    EXPECT_GE(clock.mono_ms() - start, 3000);
}

TEST_F(ScriptRun, EscCancelsAWaitingCalledScriptAndItsCaller) {
    file("OUTER.SCR", "CALL inner\r\nWRITELN never\r\n");
    file("INNER.SCR", "WAIT FOR nothing\r\nWRITELN never\r\n");
    // The first key the runner sees is between lines; the second is WAIT's.
    term.push_keys("\r");
    term.push_key(make_key(27));
    run_script("outer");
    // Esc ends the inner script first, and the cancellation then passes to its caller before the
    // caller's next line is run.
    EXPECT_EQ(terminal_text(), "INNER script canceled.\nOUTER script canceled.\n");
}

TEST_F(ScriptRun, FailedAutobaudSkipsToEnd) {
    // The peer never answers, so AUTOBAUD fails and lines are skipped up to END, which is
    // recognized in lower case and between blanks.
    file("A.SCR", "AUTOBAUD\r\nWRITELN skipped\r\n  end  \r\nWRITELN after\r\n");
    run_script("A");
    EXPECT_EQ(terminal_text(), "No response from host.\nafter\n");
    EXPECT_EQ(sent(), std::string(15, '\r'));
}

TEST_F(ScriptRun, ExitEndsEveryLevel) {
    file("E1.SCR", "CALL e2\r\nWRITELN never\r\n");
    file("E2.SCR", "EXIT\r\nWRITELN never\r\n");
    run_script("e1");
    EXPECT_EQ(quit, 1);
    // EXIT leaves no "canceled" message, unlike Esc, and reports through
    // script_links.quit_requested.
    EXPECT_EQ(terminal_text(), "");
}

TEST_F(ScriptRun, PathsFollowTheDirectoryRules) {
    char out[4096];
    file("LOGON.SCR", "");
    script_locate("logon", out, sizeof out);
    EXPECT_EQ(std::string(out), (dir / "LOGON.SCR").string());
    // A name that has a directory and an extension is returned unchanged, though no such file
    // exists; a bare name is put in upper case and gets .SCR and the directory in settings.SP, if
    // one is set.
    script_locate((dir / "x.txt").c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), (dir / "x.txt").string());
    settings.SP = "";
    script_locate("LOGON", out, sizeof out);
    EXPECT_STREQ(out, "LOGON.SCR");
}

TEST_F(ScriptRun, DdialReportsAMissingDirectoryAndAMissingNameThenSkipsToEnd) {
    settings.DP = dir.string();
    settings.PD = "PHONES";
    file("D.SCR", "DDIAL somebody\r\nWRITELN skipped\r\nEND\r\nWRITELN after\r\n");
    run_script("D");
    std::string s = terminal_text();
    EXPECT_NE(s.find("access " + (dir / "PHONES.DIR").string()), std::string::npos) << s;
    EXPECT_EQ(s.find("skipped"), std::string::npos) << s;
    EXPECT_NE(s.find("after"), std::string::npos) << s;

    ASSERT_EQ(dir_create((dir / "PHONES.DIR").c_str(), 0), 0);
    // Closed here so that the open_flag check at the end tells what the script's own look-up left
    // behind.
    dir_close();
    screen_init();
    window(1, 1, 80, 24);
    run_script("D");
    EXPECT_EQ(terminal_text(), "Cannot find somebody in the directory.\nafter\n");
    EXPECT_EQ(dir_state.open_flag, 0);  // not left open
}

TEST_F(ScriptRun, ExchWithAMissingFileKeepsTheSettingAndCancels) {
    program_dir = dir.string();
    settings.DP = dir.string();
    file("X.SCR", "EXCH MAC nokeys.txt\r\nWRITELN never\r\n");
    run_script("x");
    std::string s = terminal_text();
    // The extension given is replaced by .KEY and the name is put in upper case before the file is
    // looked for.
    EXPECT_NE(s.find("NOKEYS.KEY"), std::string::npos) << s;
    EXPECT_NE(s.find("X script canceled."), std::string::npos) << s;
    EXPECT_EQ(settings.KY, "VX");
    file("OTHER.DIR", "");
    // Without a kind word EXCH changes the phone directory. The second EXCH fails and ends the
    // script, but the first change stays.
    file("Y.SCR", "EXCH other\r\nEXCH DIRECTORY missing\r\nWRITELN never\r\n");
    run_script("y");
    EXPECT_EQ(settings.PD, "OTHER");
    EXPECT_EQ(terminal_text().find("never"), std::string::npos);
}

TEST_F(ScriptRun, GetlnTakesTheNextLineFromTheHost) {
    // Both "V3" and a plain "4" name the variable to fill. WRITELN drops the blanks between
    // tokens, so an empty V4 shows as "[]".
    file("G.SCR", "GETLN V3\r\nWRITELN [ %3 ]\r\nGETLN 4\r\nWRITELN [ %4 ]\r\n");
    host_says("\r\n  Hello there\r\n");
    run_script("G");
    // The first line with its leading blanks dropped; the second finds nothing for 20 s.
    std::string s = terminal_text();
    EXPECT_NE(s.find("[Hello there]"), std::string::npos) << s;
    EXPECT_NE(s.find("[]"), std::string::npos) << s;
}

}  // namespace
