// Scripts as a user runs them: Alt-3 starts a log-on script against a local host on an EXEC
// line, and Esc cancels a script that waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 20000;

// A host that wakes on a carriage return, asks for a login name and a password, notes what
// it got, and greets.
std::string logon_host(const temp_dir& work) {
    return "stty sane -echo\n"
           "printf 'READY\\r\\n'\n"
           "read wake\n"
           "printf 'Welcome\\r\\nlogin: '\n"
           "read u\n"
           "printf 'Password: '\n"
           "read p\n"
           "printf '%s:%s\\n' \"$u\" \"$p\" > " +
           shell_quote(work.file("got")) +
           "\n"
           "printf 'Hello %s\\r\\n' \"$u\"\n"
           "exec sleep 60\n";
}

class ScriptE2E : public ::testing::Test {
  protected:
    temp_dir work, progdir, scripts;
    tmux_session tmux;

    void start(const std::string& host, const std::string& script = "") {
        ASSERT_TRUE(write_file(work.file("host.sh"), host, true));
        ASSERT_TRUE(write_file(progdir.file("VX.CNF"), "LG=TRUE\r\nSP=" + scripts.path() + "\r\n"));
        std::vector<std::string> args = {"--line=EXEC:sh " + work.file("host.sh")};
        if (!script.empty()) args.push_back(script);
        ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), args)));
        // A script named on the command line runs instead of the phone directory.
        if (script.empty()) {
            ASSERT_TRUE(leave_phone_directory(tmux)) << tmux.last_screen();
        }
    }
    void run(const std::string& name) {
        tmux.keys({"M-3"});
        ASSERT_TRUE(tmux.wait_for("Enter Filename:", SLOW)) << tmux.last_screen();
        tmux.type(name);
        tmux.keys({"Enter"});
    }
};

TEST_F(ScriptE2E, LogOnScriptAnswersPromptsLogsAndHangsUp) {
    // DOS line ends and an upper-case name, as a script file from DOS has them.
    ASSERT_TRUE(write_file(scripts.file("LOGON.SCR"),
                           "; log on to the test host\r\n"
                           "WHEN ogin: THEN guest|\r\n"
                           "SENDLN\r\n"
                           "WAIT 20 FOR assword:\r\n"
                           "SENDLN secret\r\n"
                           "WAIT 20 FOR Hello\r\n"
                           "LOG logged on as \"the guest\"\r\n"
                           "HANG-UP\r\n"
                           "WRITELN \"script \" done\r\n"));
    start(logon_host(work));
    ASSERT_TRUE(tmux.wait_for("READY", SLOW)) << tmux.last_screen();  // its line reads lines now
    run("logon");
    ASSERT_TRUE(tmux.wait_for("script done", SLOW)) << tmux.last_screen();
    EXPECT_EQ(read_file(work.file("got")), "guest:secret\n");
    EXPECT_EQ(tmux.last_screen().find("ERROR"), std::string::npos) << tmux.last_screen();
    std::string log = read_file(progdir.file("VX.LOG"));
    EXPECT_NE(log.find("  ; logged on as the guest"), std::string::npos) << log;
}

TEST_F(ScriptE2E, EscCancelsAWaitingScript) {
    ASSERT_TRUE(
        write_file(scripts.file("WAITER.SCR"),
                   "WRITELN waiting\r\nWAIT 30 FOR never-sent\r\nWRITELN \"not \" reached\r\n"));
    start("stty raw -echo\nexec sleep 60\n");
    run("waiter");
    ASSERT_TRUE(tmux.wait_for("waiting", SLOW)) << tmux.last_screen();
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.wait_for("WAITER.SCR script canceled.", SLOW)) << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find("not reached"), std::string::npos);
}

TEST_F(ScriptE2E, AScriptNamedOnTheCommandLineRunsAtStart) {
    ASSERT_TRUE(write_file(scripts.file("START.SCR"),
                           "WAIT 20 FOR ready\r\nSENDLN hi\r\nWAIT 20 FOR thanks\r\nV1 = %FAIL\r\n"
                           "LOG fail %1\r\nEXIT\r\n"));
    // The host says it is ready once its terminal is raw (a script that sent sooner could
    // meet the terminal's line editing), takes the three bytes, then thanks.
    start(
        "stty raw -echo\nprintf 'ready\\r\\n'\nx=$(dd bs=1 count=3 2>/dev/null)\nprintf '%s' "
        "\"$x\" > " +
            shell_quote(work.file("got")) + "\nprintf 'thanks\\r\\n'\nexec sleep 60\n",
        "start");
    ASSERT_TRUE(tmux.wait_dead(SLOW)) << tmux.last_screen();
    EXPECT_EQ(read_file(work.file("got")), "hi\r");
    std::string log = read_file(progdir.file("VX.LOG"));
    EXPECT_NE(log.find("  ; fail 0"), std::string::npos) << log;  // WAIT saw the answer
}

}  // namespace
