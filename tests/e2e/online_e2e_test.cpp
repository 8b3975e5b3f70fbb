// The online terminal as a user meets it: the help screen, clearing it, leaving the program;
// and calling an internet host through the built-in modem with no line named.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 20000;

// Runs the program from a shell inside tmux, so the pane outlives it and the same shell can record
// `stty -g` before and after; equal records mean the terminal modes came back.
TEST(OnlineE2E, HelpThenClearThenExitRestoresTheTerminal) {
    temp_dir work, progdir;
    // The peer sends nothing and just sleeps, so the help, clear and exit steps run with the line
    // still open.
    write_file(work.file("peer.sh"), "exec sleep 60\n", true);
    tmux_session t;
    ASSERT_TRUE(t.start("env PS1='vxsh> ' ENV= LANG=C.UTF-8 sh"));
    ASSERT_TRUE(t.wait_for("vxsh>", SLOW)) << t.last_screen();
    // The shell expands $((6*7)) only when it runs the command, so END-42 can't match the echo of
    // the typed text, which holds END-$((6*7)).
    t.type("stty -g > " + shell_quote(work.file("before")) + "; " +
           vxcomm_command(progdir.path(), {"--line=EXEC:sh " + work.file("peer.sh")}) +
           "; stty -g > " + shell_quote(work.file("after")) + "; echo END-$((6*7))");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("Alt-H=Help", SLOW)) << t.last_screen();
    ASSERT_TRUE(leave_phone_directory(t)) << t.last_screen();
    t.keys({"M-h"});
    ASSERT_TRUE(t.wait_for("Help", SLOW)) << t.last_screen();
    ASSERT_TRUE(t.wait_for("Exit", SLOW)) << t.last_screen();
    std::string help = t.last_screen();
    EXPECT_NE(help.find("Alt-X"), std::string::npos) << help;
    EXPECT_NE(help.find("^F12"), std::string::npos) << help;
    t.keys({"M-w"});
    ASSERT_TRUE(t.wait_until(
        [](const std::string& s) { return s.find("Alt-X") == std::string::npos; }, SLOW))
        << t.last_screen();
    EXPECT_NE(t.last_screen().find("Alt-H=Help"), std::string::npos);  // the status line stays
    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_for("Exit Program?", SLOW)) << t.last_screen();
    t.type("n");
    // The first question must be gone before Alt-X is pressed again, or the next wait could match
    // the old one.
    ASSERT_TRUE(t.wait_until(
        [](const std::string& s) { return s.find("Exit Program?") == std::string::npos; }, SLOW));
    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_for("Exit Program?", SLOW)) << t.last_screen();
    t.type("y");
    ASSERT_TRUE(t.wait_for("END-42", SLOW)) << t.last_screen();
    EXPECT_EQ(read_file(work.file("after")), read_file(work.file("before")));
    // Two empty or missing records would also compare equal, so one must have content.
    EXPECT_FALSE(read_file(work.file("before")).empty());
}

// A host on 127.0.0.1 that greets whoever calls and then keeps the call open.
class greeting_host {
public:
    greeting_host() {
        fd_ = loopback_socket(&port_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread polls fd_, so it is joined before the socket is closed. Noticing stop_ can take a
    // poll and a sleep, about 100 ms.
    ~greeting_host() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    // Takes one caller: once c is set, the loop only sleeps and holds the call open until stop_. A
    // failed accept leaves c at -1, so the next round tries again.
    void serve() {
        int c = -1;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (c < 0 && poll(&p, 1, 50) > 0) {
                c = accept(fd_, nullptr, nullptr);
                const char hello[] = "\r\nWELCOME TO THE TEST BBS\r\n";
                // The size less 1 leaves out the closing NUL; MSG_NOSIGNAL keeps a caller that has
                // gone from killing the test with SIGPIPE.
                if (c >= 0) send(c, hello, sizeof hello - 1, MSG_NOSIGNAL);
            } else {
                usleep(50000);
            }
        }
        if (c >= 0) close(c);
    }
    int fd_, port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ModemE2E, TypingAtdtCallsALocalHostWithNoLineNamed) {
    // Declared first and so destroyed last: the host outlives the tmux session that calls it.
    greeting_host host;
    temp_dir progdir;
    tmux_session t;
    ASSERT_TRUE(t.start(vxcomm_command(progdir.path(), {})));
    ASSERT_TRUE(t.wait_for("Alt-H=Help", SLOW)) << t.last_screen();
    ASSERT_TRUE(leave_phone_directory(t)) << t.last_screen();
    t.type("ATE1");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("OK", SLOW)) << t.last_screen();
    t.type("ATDT 127.0.0.1:" + std::to_string(host.port()));
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("CONNECT", SLOW)) << t.last_screen();
    ASSERT_TRUE(t.wait_for("WELCOME TO THE TEST BBS", SLOW)) << t.last_screen();
}

}  // namespace
