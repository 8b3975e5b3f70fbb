// Log-on scripts as a user runs them against a telnet BBS on 127.0.0.1, through the built-in
// modem: the script dials (by host, or by a phone-directory name), answers the login prompt
// with WHEN on the way to the password prompt, downloads a file with Xmodem from lrzsz's sx,
// notes it in the log and hangs up. Afterwards the call log, the directory entry and the
// received file are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 60000;  // a call through the modem and lrzsz's own timeouts

// File bytes that a telnet link must carry with care: IAC (255), CR, NUL, and the rest.
std::string payload(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        s[i] = i % 97 == 0 ? '\xff' : i % 89 == 0 ? '\r' : char(x >> 16);
    }
    return s;
}

// The BBS: one caller at a time, spoken to in telnet with 8-bit data both ways. It asks for a
// login name and a password; with a file to send it then runs sx on that file and relays the
// transfer over the connection (IAC doubled as telnet wants); then it waits for the caller to
// hang up.
class telnet_bbs {
  public:
    explicit telnet_bbs(std::string far_dir, std::string file = "")
        : far_(std::move(far_dir)), file_(std::move(file)) {
        fd_ = loopback_socket(&port_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~telnet_bbs() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int calls() const { return calls_; }
    // Waits (bounded) until the caller has hung up; the host notices within a poll.
    bool hung_up(int timeout_ms = 10000) const {
        for (int waited = 0; !hung_up_ && waited < timeout_ms; waited += 20) usleep(20000);
        return hung_up_;
    }
    int sx_status() const { return sx_status_; }
    std::string credentials() {
        std::lock_guard<std::mutex> g(m_);
        return credentials_;
    }

  private:
    static constexpr telnet_telopt_t opts_[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
                                                {-1, 0, 0}};
    struct call {
        int sock;
        telnet_t* tn = nullptr;
        std::string in;  // decoded bytes from the caller
        int relay = -1;  // sx's end while it runs
    };
    static void on_event(telnet_t*, telnet_event_t* ev, void* self) {
        auto* c = static_cast<call*>(self);
        if (ev->type == TELNET_EV_SEND)
            send(c->sock, ev->data.buffer, ev->data.size, MSG_NOSIGNAL);
        else if (ev->type == TELNET_EV_DATA) {
            if (c->relay >= 0)
                write(c->relay, ev->data.buffer, ev->data.size);
            else
                c->in.append(ev->data.buffer, ev->data.size);
        }
    }
    void say(call& c, const std::string& text) { telnet_send(c.tn, text.data(), text.size()); }
    // One read from the caller, decoded; false when the caller has gone.
    bool pump(call& c, int timeout_ms) {
        pollfd p{c.sock, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return true;
        char buf[4096];
        ssize_t n = recv(c.sock, buf, sizeof buf, 0);
        if (n <= 0) return false;
        telnet_recv(c.tn, buf, size_t(n));
        return true;
    }
    // A line typed by the caller, up to its carriage return; the name is echoed, the password
    // is not.
    bool read_line(call& c, std::string& out, bool echo) {
        out.clear();
        for (int waited = 0; !stop_ && waited < SLOW; waited += 50) {
            while (!c.in.empty()) {
                char ch = c.in[0];
                c.in.erase(0, 1);
                if (ch == '\r') return true;
                if (ch == '\n' || ch == 0) continue;
                out += ch;
                if (echo) say(c, std::string(1, ch));
            }
            if (!pump(c, 50)) return false;
        }
        return false;
    }
    // sx on one end of a socket pair, relayed to the caller until it ends.
    void run_sx(call& c) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(far_.c_str()) != 0) _exit(126);
            execlp("sx", "sx", "-k", file_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(sv[1]);
        c.relay = sv[0];
        for (bool open_ = true; open_ && !stop_;) {
            pollfd p[2] = {{c.sock, POLLIN, 0}, {c.relay, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            char buf[4096];
            if (p[0].revents) {
                ssize_t n = recv(c.sock, buf, sizeof buf, 0);
                if (n <= 0) break;
                telnet_recv(c.tn, buf, size_t(n));
            }
            if (p[1].revents) {
                ssize_t n = read(c.relay, buf, sizeof buf);
                if (n <= 0)
                    open_ = false;
                else
                    telnet_send(c.tn, buf, size_t(n));
            }
        }
        close(c.relay);
        c.relay = -1;
        int st = 0;
        if (stop_) kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        sx_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    void serve_call(call& c) {
        say(c, "\r\nWelcome to the Test BBS\r\n\r\nlogin: ");
        std::string user, pass;
        if (!read_line(c, user, true)) return;
        say(c, "\r\nPassword: ");
        if (!read_line(c, pass, false)) return;
        {
            std::lock_guard<std::mutex> g(m_);
            credentials_ = user + ":" + pass;
        }
        say(c, "\r\nHello " + user + "\r\n");
        if (!file_.empty()) {
            say(c, "Start your Xmodem receive now\r\n");
            run_sx(c);
            say(c, "\r\nTransfer ended\r\n");
        }
        say(c, "Main menu: ");
        while (!stop_)
            if (!pump(c, 50)) {
                hung_up_ = true;
                return;
            }
    }
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int s = accept(fd_, nullptr, nullptr);
            if (s < 0) continue;
            ++calls_;
            call c{s};
            c.tn = telnet_init(opts_, &telnet_bbs::on_event, 0, &c);
            telnet_negotiate(c.tn, TELNET_WILL, TELNET_TELOPT_ECHO);
            telnet_negotiate(c.tn, TELNET_WILL, TELNET_TELOPT_SGA);
            telnet_negotiate(c.tn, TELNET_WILL, TELNET_TELOPT_BINARY);
            telnet_negotiate(c.tn, TELNET_DO, TELNET_TELOPT_BINARY);
            serve_call(c);
            telnet_free(c.tn);
            close(s);
        }
    }

    std::string far_, file_;
    int fd_ = -1, port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, hung_up_{false};
    std::atomic<int> calls_{0}, sx_status_{-1};
    std::mutex m_;
    std::string credentials_;
};

// A phone directory of one page with one entry (name and number at their byte offsets), and
// the call count of an entry read back.
std::string one_entry_directory(const std::string& name, const std::string& phone) {
    std::string page(2564, '\0');
    page[0] = 1;
    size_t at = 4;
    page[at] = 32;
    page.replace(at + 1, name.size(), name);
    page.replace(at + 87, phone.size(), phone);
    uint32_t baud = 38400;
    for (int k = 0; k < 4; ++k) page[at + 117 + k] = char(baud >> (8 * k));
    page[at + 122] = 8;   // data bits
    page[at + 123] = 1;   // stop bits
    page[at + 124] = 27;  // parity none
    return page;
}
int entry_calls(const std::string& dir, int number) {
    size_t at = 4 + size_t(number - 1) * 160;
    return uint8_t(dir[at + 73]) | uint8_t(dir[at + 74]) << 8;
}

bool has(const std::string& s, const std::string& what) {
    return s.find(what) != std::string::npos;
}

struct ScriptLogonE2E : ::testing::Test {
    temp_dir work;
    tmux_session tmux;
    std::string prog, dl, far, scripts;

    void SetUp() override {
        prog = work.file("prog");
        dl = work.file("dl");
        far = work.file("far");
        scripts = work.file("scripts");
        for (const std::string& d : {prog, dl, far, scripts}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(prog + "/VX.CNF", "TP=" + dl + "\r\nSP=" + scripts +
                                                     "\r\nLG=TRUE\r\nBA=38400\r\nMB=38400\r\n"));
    }
    std::string log() { return read_file(prog + "/VX.LOG"); }
    // The modem's address book: one number for the BBS.
    void address_book(const std::string& number, int port) {
        ASSERT_TRUE(write_file(prog + "/VXMODEM.TXT",
                               number + " 127.0.0.1:" + std::to_string(port) + " telnet\n"));
    }
};

// A script named on the command line dials the host itself, logs on, downloads with Xmodem,
// notes it in the log, hangs up and ends the program.
TEST_F(ScriptLogonE2E, CommandLineScriptDialsLogsOnDownloadsAndHangsUp) {
    std::string data = payload(16 * 1024);  // whole 1 KB blocks: Xmodem pads nothing
    ASSERT_TRUE(write_file(far + "/game.zip", data));
    telnet_bbs bbs(far, "game.zip");
    // DOS line ends, upper-case file name, an END line closing the part for the call.
    ASSERT_TRUE(write_file(scripts + "/LOGON.SCR",
                           "; the test BBS, Xmodem download\r\n"
                           "WHEN ogin: THEN guest|\r\n"
                           "NAME \"Test BBS\"\r\n"
                           "DIAL 127.0.0.1:" +
                               std::to_string(bbs.port()) +
                               "\r\n"
                               "WAIT 30 FOR assword:\r\n"
                               "SENDLN secret\r\n"
                               "WAIT 30 FOR \"receive now\"\r\n"
                               "RECV GAME.ZIP\r\n"
                               "LOG downloaded GAME.ZIP fail %FAIL carrier %DCD\r\n"
                               "HANG-UP\r\n"
                               "LOG hung up, carrier %DCD\r\n"
                               "END\r\n"
                               "EXIT\r\n"));
    ASSERT_TRUE(tmux.start(vxcomm_command(prog, {"logon"})));
    ASSERT_TRUE(tmux.wait_dead(2 * SLOW)) << tmux.last_screen() << log();

    EXPECT_EQ(bbs.calls(), 1);
    EXPECT_EQ(bbs.credentials(), "guest:secret");
    EXPECT_EQ(bbs.sx_status(), 0);
    EXPECT_TRUE(bbs.hung_up());
    EXPECT_EQ(read_file(dl + "/GAME.ZIP"), data) << "the file arrives whole, IAC bytes too";

    // The transfer and the note are in the log. A typed DIAL books no call (only DDIAL
    // books one, for its entry), so the log has no CONNECT line for it.
    std::string l = log();
    size_t transfer = l.find("RX: GAME.ZIP");
    size_t note = l.find("  ; downloaded GAME.ZIP fail 0 carrier 1");
    size_t after = l.find("  ; hung up carrier 0");
    ASSERT_NE(transfer, std::string::npos) << l;
    ASSERT_NE(note, std::string::npos) << l;
    ASSERT_NE(after, std::string::npos) << "HANG-UP drops the call\n" << l;
    EXPECT_LT(transfer, note) << l;
    EXPECT_LT(note, after) << l;
    EXPECT_FALSE(has(l, "CONNECT")) << l;
}

// Alt-3 runs a script that dials a phone-directory entry by part of its name; the call is
// booked for the entry. The script then waits for a prompt the host never sends, and Esc
// cancels it with its message, the call still up.
TEST_F(ScriptLogonE2E, DdialByDirectoryNameThenEscCancelsTheWait) {
    telnet_bbs bbs(far);
    address_book("555-0100", bbs.port());
    ASSERT_TRUE(write_file(prog + "/VX.DIR", one_entry_directory("Test BBS", "555-0100")));
    ASSERT_TRUE(write_file(scripts + "/menu.scr",
                           "WHEN ogin: THEN guest|\r\n"
                           "DDIAL test\r\n"
                           "WAIT 30 FOR assword:\r\n"
                           "SENDLN secret\r\n"
                           "WAIT 30 FOR menu:\r\n"
                           "LOG logged on to %NAME\r\n"
                           "WRITELN \"waiting for the menu\"\r\n"
                           "WAIT FOR \"never sent\"\r\n"
                           "WRITELN \"not \" reached\r\n"
                           "END\r\n"));
    ASSERT_TRUE(tmux.start(vxcomm_command(prog, {})));
    ASSERT_TRUE(leave_phone_directory(tmux)) << tmux.last_screen();
    tmux.keys({"M-3"});
    ASSERT_TRUE(tmux.wait_for("Enter Filename:", SLOW)) << tmux.last_screen();
    tmux.type("menu");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("waiting for the menu", SLOW)) << tmux.last_screen() << log();
    EXPECT_TRUE(has(tmux.last_screen(), "Hello guest")) << tmux.last_screen();
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.wait_for("MENU.SCR script canceled.", SLOW)) << tmux.last_screen();
    EXPECT_FALSE(has(tmux.last_screen(), "not reached")) << tmux.last_screen();
    EXPECT_EQ(bbs.credentials(), "guest:secret");
    EXPECT_FALSE(bbs.hung_up(0)) << "cancelling the script leaves the call up";

    // DDIAL books the call: its CONNECT line names the entry and the dial string.
    std::string l = log();
    size_t connect = l.find("CONNECT ");
    ASSERT_NE(connect, std::string::npos) << l;
    std::string connect_line = l.substr(connect, l.find("\r\n", connect) - connect);
    EXPECT_TRUE(has(connect_line, "Test BBS")) << l;
    EXPECT_TRUE(has(connect_line, "ATDT555-0100|")) << l;
    EXPECT_GT(l.find("  ; logged on to Test BBS"), connect) << l;
    EXPECT_NE(l.find("  ; logged on to Test BBS"), std::string::npos) << l;

    tmux.keys({"M-q"});
    ASSERT_TRUE(tmux.wait_for("OFF LINE", SLOW)) << tmux.last_screen();
    tmux.keys({"M-x"});
    ASSERT_TRUE(tmux.wait_for("Exit Program?", SLOW)) << tmux.last_screen();
    tmux.type("y");
    ASSERT_TRUE(tmux.wait_dead(SLOW)) << tmux.last_screen();
    std::string dir = read_file(prog + "/VX.DIR");
    ASSERT_EQ(dir.size(), 2564u);
    EXPECT_EQ(entry_calls(dir, 1), 1) << "the call is booked for the entry found";
    l = log();
    size_t disconnect = l.find(" DISCONNECT ");
    ASSERT_NE(disconnect, std::string::npos) << l;
    EXPECT_GT(disconnect, l.find("  ; logged on to Test BBS")) << l;
    EXPECT_EQ(l.find("DISCONNECT", disconnect + 2), std::string::npos) << "booked once\n" << l;
    EXPECT_TRUE(bbs.hung_up());
}

}  // namespace
