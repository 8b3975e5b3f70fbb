// Programs run from vxcomm while a TELNET call stays up: a shell (Alt-1), a command (Alt-=)
// and a door (Shift-F11), after which the program comes back by itself. The host counts its
// calls, so "the same call" is checked, not guessed from the screen.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 20000;

// A host on 127.0.0.1 that greets each call with its number and answers every line it is
// sent with "HOST SAW <line>". Telnet commands from the client are skipped, not answered; a
// byte 255 sent as telnet sends it (IAC IAC) is shown as "<FF>".
class echo_host {
  public:
    echo_host() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t l = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~echo_host() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int calls() const { return calls_; }
    bool client_closed() const { return closed_; }

  private:
    void serve() {
        int c = -1;
        std::string line;
        int iac = 0;  // 1: a telnet command's byte comes next, 2: its option
        bool sub = false;
        while (!stop_) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {c, POLLIN, 0}};
            if (poll(p, c >= 0 ? 2 : 1, 50) <= 0) continue;
            if (p[0].revents & POLLIN) {
                int n = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (n < 0) continue;
                if (c >= 0) close(c);
                c = n;
                std::string hello = "WELCOME CALL " + std::to_string(++calls_) + "\r\n";
                send(c, hello.data(), hello.size(), MSG_NOSIGNAL);
            }
            if (c < 0 || !(p[1].revents & (POLLIN | POLLHUP))) continue;
            unsigned char buf[512];
            ssize_t r = recv(c, buf, sizeof buf, 0);
            if (r <= 0) {
                closed_ = true;
                close(c);
                c = -1;
                continue;
            }
            for (ssize_t i = 0; i < r; ++i) {
                unsigned char b = buf[i];
                if (iac == 1 && b == 255 && !sub) {
                    iac = 0;
                    line += "<FF>";
                    continue;
                }
                if (iac) {
                    bool command = iac == 1;
                    iac = 0;
                    if (!command) continue;    // the option of WILL/WONT/DO/DONT
                    if (b == 250) sub = true;  // SB: skip to IAC SE
                    if (b >= 251 && b <= 254) iac = 2;
                    if (b == 240) sub = false;
                    continue;
                }
                if (b == 255) {
                    iac = 1;
                    continue;
                }
                if (sub) continue;
                if (b == '\r' || b == '\n') {
                    if (!line.empty()) {
                        std::string a = "HOST SAW " + line + "\r\n";
                        send(c, a.data(), a.size(), MSG_NOSIGNAL);
                    }
                    line.clear();
                } else if (b >= 32 && b < 127) {
                    line += char(b);
                }
            }
        }
        if (c >= 0) close(c);
    }
    int fd_, port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> calls_{0};
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

std::string telnet_line(const echo_host& h) {
    return "--line=TELNET:127.0.0.1:" + std::to_string(h.port());
}

// Starts vxcomm on a call to the host and leaves the phone directory it opens.
void start_online(tmux_session& t, const temp_dir& progdir, const echo_host& host,
                  const std::string& env) {
    ASSERT_TRUE(t.start(vxcomm_command(progdir.path(), {telnet_line(host)}, env)));
    ASSERT_TRUE(leave_phone_directory(t, SLOW)) << t.last_screen();
    ASSERT_TRUE(t.wait_for("WELCOME CALL 1", SLOW)) << t.last_screen();
}

void say(tmux_session& t, const std::string& text) {
    t.type(text);
    t.keys({"Enter"});
}

void quit(tmux_session& t) {
    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_for("Exit Program?", SLOW)) << t.last_screen();
    t.type("y");
    EXPECT_TRUE(t.wait_dead(SLOW));
}

TEST(ChildProgramE2E, AltOneShellKeepsTheCallAndTheScreen) {
    echo_host host;
    temp_dir progdir;
    tmux_session t;
    start_online(t, progdir, host, "SHELL=/bin/sh ENV=");
    say(t, "before");
    ASSERT_TRUE(t.wait_for("HOST SAW before", SLOW)) << t.last_screen();

    t.keys({"M-1"});
    ASSERT_TRUE(t.wait_for("Exit to VXCOMM", SLOW)) << t.last_screen();
    say(t, "echo inner-$((6*7))");
    ASSERT_TRUE(t.wait_for("inner-42", SLOW)) << t.last_screen();
    // Ctrl-C ends the shell's command, not vxcomm.
    say(t, "sleep 600");
    t.keys({"C-c"});
    say(t, "echo after-$((1+1))");
    ASSERT_TRUE(t.wait_for("after-2", SLOW)) << t.last_screen();
    say(t, "exit");

    // The online screen as it was, and the host still answers on the same call.
    ASSERT_TRUE(t.wait_until(
        [](const std::string& s) {
            return s.find("Exit to VXCOMM") == std::string::npos &&
                   s.find("HOST SAW before") != std::string::npos;
        },
        SLOW))
        << t.last_screen();
    say(t, "still there");
    ASSERT_TRUE(t.wait_for("HOST SAW still there", SLOW)) << t.last_screen();
    EXPECT_EQ(host.calls(), 1);
    EXPECT_FALSE(host.client_closed());

    // Alt-= runs one command in the directory vxcomm is in; Esc there runs nothing.
    t.keys({"M-="});
    ASSERT_TRUE(t.wait_for("Execute DOS Command", SLOW)) << t.last_screen();
    say(t, "pwd > where.txt");
    ASSERT_TRUE(t.wait_until(
        [&](const std::string&) { return file_exists(t.start_dir() + "/where.txt"); }, SLOW));
    t.keys({"M-="});
    ASSERT_TRUE(t.wait_for("Execute DOS Command", SLOW)) << t.last_screen();
    t.type("touch never.txt");
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_until(
        [](const std::string& s) { return s.find("Execute DOS Command") == std::string::npos; },
        SLOW));
    say(t, "last");
    ASSERT_TRUE(t.wait_for("HOST SAW last", SLOW)) << t.last_screen();
    EXPECT_FALSE(file_exists(t.start_dir() + "/never.txt"));
    EXPECT_EQ(host.calls(), 1);
    quit(t);
}

TEST(ChildProgramE2E, AShellThatCannotStartIsReportedAndTheCallGoesOn) {
    echo_host host;
    temp_dir progdir;
    tmux_session t;
    start_online(t, progdir, host, "SHELL=/no/such/shell");
    t.keys({"M-1"});
    ASSERT_TRUE(t.wait_for("ERROR: Cannot locate requested file.", SLOW)) << t.last_screen();
    ASSERT_TRUE(t.wait_until(
        [](const std::string& s) { return s.find("ERROR: Cannot") == std::string::npos; }, SLOW))
        << t.last_screen();
    say(t, "after error");
    ASSERT_TRUE(t.wait_for("HOST SAW after error", SLOW)) << t.last_screen();
    EXPECT_EQ(host.calls(), 1);
    quit(t);
}

// The door gets the line as its standard output: what it writes reaches the host, whose
// answer is shown once vxcomm is back, on the same call, in the same directory.
TEST(ChildProgramE2E, DoorRunsOnTheLineAndTheProgramComesBack) {
    echo_host host;
    temp_dir progdir;
    tmux_session t;
    start_online(t, progdir, host, "SHELL=/bin/sh ENV=");
    int pid_before = t.pane_pid();
    t.keys({"S-F11"});
    ASSERT_TRUE(t.wait_for("Enter name of child:", SLOW)) << t.last_screen();
    say(t, "echo door-$((6*7)); pwd > door_cwd.txt");
    ASSERT_TRUE(t.wait_for("HOST SAW door-42", SLOW)) << t.last_screen();
    EXPECT_EQ(read_file(t.start_dir() + "/door_cwd.txt"), t.start_dir() + "\n");
    std::string dat = read_file(progdir.file("VXDOOR.DAT"));
    EXPECT_EQ(dat.substr(0, dat.find("\r\n")), "echo door-$((6*7)); pwd > door_cwd.txt");
    EXPECT_EQ(std::count(dat.begin(), dat.end(), '\n'), 25) << dat;

    // Back online without a key: the host answers, still on call 1.
    say(t, "back again");
    ASSERT_TRUE(t.wait_for("HOST SAW back again", SLOW)) << t.last_screen();
    EXPECT_EQ(host.calls(), 1);
    EXPECT_FALSE(host.client_closed());
    EXPECT_EQ(t.pane_pid(), pid_before);  // the same process, replaced twice
    EXPECT_EQ(t.last_screen().find("Phone Dir:"), std::string::npos);

    // A second door on the line taken over works as the first.
    t.keys({"S-F11"});
    ASSERT_TRUE(t.wait_for("Enter name of child:", SLOW)) << t.last_screen();
    say(t, "echo second-door");
    ASSERT_TRUE(t.wait_for("HOST SAW second-door", SLOW)) << t.last_screen();
    EXPECT_EQ(host.calls(), 1);
    quit(t);
}

TEST(ChildProgramE2E, DoorGivenUpWithEscRunsNothing) {
    echo_host host;
    temp_dir progdir;
    tmux_session t;
    start_online(t, progdir, host, "SHELL=/bin/sh ENV=");
    t.keys({"S-F11"});
    ASSERT_TRUE(t.wait_for("Enter name of child:", SLOW)) << t.last_screen();
    t.type("echo never");
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_until(
        [](const std::string& s) { return s.find("Enter name of child") == std::string::npos; },
        SLOW));
    say(t, "no door");
    ASSERT_TRUE(t.wait_for("HOST SAW no door", SLOW)) << t.last_screen();
    EXPECT_EQ(t.last_screen().find("HOST SAW echo never"), std::string::npos);
    EXPECT_FALSE(file_exists(progdir.file("VXDOOR.DAT")));
    quit(t);
}

}  // namespace

namespace {

// The digits after the first "key" on the screen that has any ("" when none).
std::string number_after(const std::string& screen, const std::string& key) {
    for (size_t at = screen.find(key); at != std::string::npos; at = screen.find(key, at + 1)) {
        size_t from = at + key.size();
        size_t end = screen.find_first_not_of("0123456789", from);
        if (end != from) return screen.substr(from, end - from);
    }
    return "";
}

// On an EXEC line the program on the line stays this process's child across both execs: the
// door's output is typed into it, and it answers once vxcomm is back.
TEST(ChildProgramE2E, DoorOnAnExecLineKeepsTheProgramRunning) {
    temp_dir progdir;
    tmux_session t;
    ASSERT_TRUE(t.start(vxcomm_command(progdir.path(), {"--line=EXEC:sh -i"},
                                       "SHELL=/bin/sh ENV= PS1=" + shell_quote("line$ "))));
    ASSERT_TRUE(leave_phone_directory(t, SLOW)) << t.last_screen();
    ASSERT_TRUE(t.wait_for("line$", SLOW)) << t.last_screen();
    t.type("echo shellpid=$$");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_until(
        [](const std::string& s) { return !number_after(s, "shellpid=").empty(); }, SLOW))
        << t.last_screen();
    std::string pid = number_after(t.last_screen(), "shellpid=");
    t.keys({"S-F11"});
    ASSERT_TRUE(t.wait_for("Enter name of child:", SLOW)) << t.last_screen();
    t.type("echo 'echo from-door-$((3*4)) shellpid=$$'");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("from-door-12", SLOW)) << t.last_screen();
    EXPECT_EQ(number_after(t.last_screen(), "shellpid="), pid) << t.last_screen();
    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_for("Exit Program?", SLOW)) << t.last_screen();
    t.type("y");
    EXPECT_TRUE(t.wait_dead(SLOW));
}

}  // namespace

namespace {

// The lines of a file written with CR LF ends.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t pos = 0, nl; (nl = text.find("\r\n", pos)) != std::string::npos; pos = nl + 2)
        out.push_back(text.substr(pos, nl - pos));
    return out;
}

// vxcomm on its built-in modem, in the terminal with the modem's echo on, the escape guard
// time short (S12 in fiftieths of a second) and a register a door run must keep (S7).
void start_on_modem(tmux_session& t, const temp_dir& progdir, const std::string& setup) {
    ASSERT_TRUE(t.start(vxcomm_command(progdir.path(), {"--line=MODEM"}, "SHELL=/bin/sh ENV=")));
    ASSERT_TRUE(leave_phone_directory(t, SLOW)) << t.last_screen();
    say(t, setup);
    t.keys({"M-w"});  // a clear screen, so that the answers below are new ones
}

void door(tmux_session& t, const std::string& command) {
    t.keys({"S-F11"});
    ASSERT_TRUE(t.wait_for("Enter name of child:", SLOW)) << t.last_screen();
    say(t, command);
}

// A door that runs until the test lets it end, and vxcomm's screen back after it: keys typed
// before that reach the host terminal in its ordinary mode, where Enter is a line feed.
void door_and_back(tmux_session& t, const std::string& command) {
    const std::string go = t.start_dir() + "/door.go";
    std::remove(go.c_str());
    // The child's name has room for 50 characters: the waiting is a script of its own.
    ASSERT_TRUE(
        write_file(t.start_dir() + "/w.sh", "while [ ! -e door.go ]; do sleep 0.05; done\n"));
    door(t, command + "; sh w.sh");
    auto has_status = [](const std::string& s) {
        return s.find("Alt-H=Help") != std::string::npos;
    };
    ASSERT_TRUE(t.wait_until([&](const std::string& s) { return !has_status(s); }, SLOW))
        << t.last_screen();
    ASSERT_TRUE(write_file(go, ""));
    ASSERT_TRUE(t.wait_until(has_status, SLOW)) << t.last_screen();
}

// A call the built-in modem dialed stays up across door runs, online and in command mode:
// the door talks to the host on the call's socket, and vxcomm comes back on the same call
// with the modem as it was (its mode, echo and registers).
TEST(ChildProgramE2E, DoorOnTheBuiltInModemKeepsTheCall) {
    echo_host host;
    temp_dir progdir;
    tmux_session t;
    start_on_modem(t, progdir, "ATE1 S7=33 S12=25");
    std::string remote = "127.0.0.1:" + std::to_string(host.port());
    say(t, "ATDT" + remote);
    ASSERT_TRUE(t.wait_for("WELCOME CALL 1", SLOW)) << t.last_screen();
    say(t, "before");
    ASSERT_TRUE(t.wait_for("HOST SAW before", SLOW)) << t.last_screen();
    int pid_before = t.pane_pid();

    // The door speaks telnet through the loader: its byte 255 reaches the host as one byte,
    // and it reads the host's answer as the host sent it.
    door_and_back(t, "printf 'd-\\377-42\\n'; head -1 > in.txt");
    EXPECT_EQ(read_file(t.start_dir() + "/in.txt"), "HOST SAW d-<FF>-42\r\n");
    std::vector<std::string> state = crlf_lines(read_file(progdir.file("VXMODEM.DAT")));
    ASSERT_EQ(state.size(), 8u) << read_file(progdir.file("VXMODEM.DAT"));
    EXPECT_GE(std::stoi(state[0]), 0);
    EXPECT_EQ(state[1], "ONLINE");
    EXPECT_EQ(state[2].substr(0, 6), "TELNET");
    EXPECT_EQ(state[3], remote);
    EXPECT_EQ(state[5], "E1 V1 Q0 X1 &C1 &D2");

    // Back online by itself, on the same call.
    say(t, "back again");
    ASSERT_TRUE(t.wait_for("HOST SAW back again", SLOW)) << t.last_screen();
    EXPECT_EQ(host.calls(), 1);
    EXPECT_FALSE(host.client_closed());
    EXPECT_EQ(t.pane_pid(), pid_before);

    // The escape to command mode holds the call; the registers came through the door.
    t.keys({"M-w"});
    usleep(800 * 1000);  // the guard time of silence the escape needs before it (S12)
    t.type("+++");
    ASSERT_TRUE(t.wait_for("OK", SLOW)) << t.last_screen();
    say(t, "ATS7?");
    ASSERT_TRUE(t.wait_for("033", SLOW)) << t.last_screen();

    // A door while the call is held: the door still reaches the host, and vxcomm comes back
    // in command mode, where ATO returns to the call and shows what the host said meanwhile.
    t.keys({"M-w"});
    door_and_back(t, "echo held-door");
    say(t, "ATO");
    ASSERT_TRUE(t.wait_for("CONNECT", SLOW)) << t.last_screen();
    // The escape went to the host as data, as a modem's does; the door's line came after it.
    ASSERT_TRUE(t.wait_for("HOST SAW +++held-door", SLOW)) << t.last_screen();
    EXPECT_FALSE(file_exists(progdir.file("VXDOOR.IN")));  // taken, not left for a later run
    EXPECT_EQ(crlf_lines(read_file(progdir.file("VXMODEM.DAT"))).at(1), "COMMAND");
    say(t, "online again");
    ASSERT_TRUE(t.wait_for("HOST SAW online again", SLOW)) << t.last_screen();
    EXPECT_EQ(host.calls(), 1);
    EXPECT_FALSE(host.client_closed());
    quit(t);
}

// A modem without a call comes back in command mode, with the settings it was given.
TEST(ChildProgramE2E, DoorOnAnIdleModemComesBackInCommandMode) {
    temp_dir progdir;
    tmux_session t;
    start_on_modem(t, progdir, "ATE1 S7=44");
    door_and_back(t, "pwd > idle_door.txt");
    EXPECT_EQ(read_file(t.start_dir() + "/idle_door.txt"), t.start_dir() + "\n");
    std::vector<std::string> state = crlf_lines(read_file(progdir.file("VXMODEM.DAT")));
    ASSERT_EQ(state.size(), 8u);
    EXPECT_EQ(state[0], "-1");
    EXPECT_EQ(state[1], "COMMAND");
    say(t, "ATS7?");
    ASSERT_TRUE(t.wait_for("044", SLOW)) << t.last_screen();
    EXPECT_EQ(t.last_screen().find("Phone Dir:"), std::string::npos);
    quit(t);
}

}  // namespace
