// Hostile hosts and signals, with the real program in tmux: a host flooding bells, one asking
// for the cursor position without end and never reading, and one that never reads while a
// long paste waits. Alt-X answers and the program ends in each. Signals that end the program
// give the host terminal back and end it with the signal's status.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 20000;
// Leaving waits for what is still queued to the deaf host: at most its time at 1200 bit/s
// plus a second.
constexpr int EXIT_WAIT = 45000;

// The peer waits for Ctrl-A (typed once the program is up), says READY, then runs `then`
// and never reads its input again. It reads byte by byte, so it sets its terminal raw.
std::string peer(const temp_dir& d, const std::string& then) {
    std::string script =
        "stty raw -echo\n"
        "while c=$(dd bs=1 count=1 2>/dev/null | od -An -tx1); [ \"$c\" != ' 01' ]; do :; "
        "done\nprintf 'READY-PEER\\r\\n'\n" +
        then + "\n";
    write_file(d.file("peer.sh"), script, true);
    return "--line=EXEC:sh " + d.file("peer.sh");
}

struct HostileE2E : ::testing::Test {
    temp_dir work, progdir;

    // Runs vxcomm from a shell, so that its exit status and the terminal modes after it can
    // be read; waits until the peer has said READY.
    void start(tmux_session& tmux, const std::string& line) {
        ASSERT_TRUE(tmux.start("env PS1='vxsh> ' ENV= LANG=C.UTF-8 sh"));
        ASSERT_TRUE(tmux.wait_for("vxsh>", SLOW)) << tmux.last_screen();
        tmux.type("stty -g > " + shell_quote(work.file("before")) + "; " +
                  vxcomm_command(progdir.path(), {line}) + "; echo RC=$?; stty -g > " +
                  shell_quote(work.file("after")) + "; echo END-$((6*7))");
        tmux.keys({"Enter"});
        ASSERT_TRUE(tmux.wait_until(
            [&](const std::string&) {
                return tmux.capture_with_attributes().find("\x1b[47m") != std::string::npos;
            },
            SLOW))
            << tmux.last_screen();
        ASSERT_TRUE(leave_phone_directory(tmux)) << tmux.last_screen();
        tmux.keys({"C-a"});
        ASSERT_TRUE(tmux.wait_for("READY-PEER", SLOW)) << tmux.last_screen();
    }
    // Alt-X brings up the question while the host goes on; the time it took is printed.
    void alt_x_answers(tmux_session& tmux) {
        auto t0 = std::chrono::steady_clock::now();
        tmux.keys({"M-x"});
        ASSERT_TRUE(tmux.wait_for("Exit Program?", SLOW)) << tmux.last_screen();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        std::printf("[ figure   ] Alt-X question shown after %lld ms (tmux polling included)\n",
                    static_cast<long long>(ms));
    }
    void expect_ended_with(tmux_session& tmux, const std::string& rc) {
        ASSERT_TRUE(tmux.wait_for("END-42", EXIT_WAIT)) << tmux.last_screen();
        EXPECT_NE(tmux.last_screen().find("RC=" + rc), std::string::npos) << tmux.last_screen();
        std::string before = read_file(work.file("before"));
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(read_file(work.file("after")), before);
    }
};

TEST_F(HostileE2E, HostileStreamsLetAltXAnswerAndTheProgramExit) {
    struct {
        const char* name;
        const char* peer_then;
    } hosts[] = {
        {"bell flood",
         "while :; do printf '\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a'; done"},
        {"cursor-report flood", "while :; do printf '\\033[6n\\033[6n\\033[6n\\033[6n'; done"},
        {"long music notes", "while :; do printf '\\033[MT32L1CDEFGABCDEFGAB\\016'; done"},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.name);
        tmux_session tmux;
        start(tmux, peer(work, h.peer_then));
        alt_x_answers(tmux);
        tmux.type("y");
        expect_ended_with(tmux, "0");
    }
}

TEST_F(HostileE2E, ALongPasteToAHostThatNeverReadsLetsAltXAnswer) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "pasted line " + std::to_string(i) + " of a long paste\r";
    ASSERT_GT(text.size(), 60000u);
    write_file(work.file("paste.txt"), text);
    tmux_session tmux;
    start(tmux, peer(work, "exec sleep 600"));
    tmux.paste_file(work.file("paste.txt"));
    alt_x_answers(tmux);
    tmux.type("y");
    expect_ended_with(tmux, "0");
}

TEST_F(HostileE2E, SignalsThatEndTheProgramGiveTheTerminalBack) {
    struct {
        int sig;
        const char* rc;
    } cases[] = {
        {SIGTERM, "143"}, {SIGHUP, "129"}, {SIGUSR1, "138"}, {SIGUSR2, "140"}, {SIGALRM, "142"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        tmux_session tmux;
        start(tmux, peer(work, "exec sleep 600"));
        std::vector<int> pids = tmux.find_processes("vxcomm");
        ASSERT_EQ(pids.size(), 1u);
        kill(pids[0], c.sig);
        expect_ended_with(tmux, c.rc);
    }
}

// A listener whose queue of waiting connections is full and who never accepts: a connect to
// it is neither taken nor refused, as with a host that does not answer.
class silent_host {
  public:
    silent_host() {
        fd_ = loopback_socket(&port_, 0);
        for (int& c : fillers_) {  // these fill the queue
            c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a = loopback_address(port_);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }
    ~silent_host() {
        for (int c : fillers_) close(c);
        close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1, port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

TEST_F(HostileE2E, ANetworkLineThatDoesNotAnswerGivesWayToAKey) {
    silent_host host;
    for (const char* kind : {"TCP:", "TELNET:"}) {
        SCOPED_TRACE(kind);
        tmux_session tmux;
        std::string line =
            std::string("--line=") + kind + "127.0.0.1:" + std::to_string(host.port());
        ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {line})));
        ASSERT_TRUE(tmux.wait_for("Press any key to give up", SLOW)) << tmux.last_screen();
        tmux.type("q");
        ASSERT_TRUE(tmux.wait_for("Cannot open the line", 5000)) << tmux.last_screen();
        tmux.keys({"Enter"});
        tmux.keys({"M-x"});
        ASSERT_TRUE(tmux.wait_for("Exit Program?", SLOW)) << tmux.last_screen();
        tmux.type("y");
        EXPECT_TRUE(tmux.wait_dead(SLOW));
    }
}

// A telnet host that negotiates without end and never reads what it is answered.
class negotiating_host {
  public:
    negotiating_host() {
        fd_ = loopback_socket(&port_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~negotiating_host() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::atomic<long long> sent{0};

  private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 50) == 0) {
        }
        if (stop_) return;
        int c = accept(fd_, nullptr, nullptr);
        std::string round = "READY-PEER\r\n";
        for (int opt = 100; opt < 160; ++opt)
            round += {char(255), char(253), char(opt), char(255), char(251), char(opt)};
        while (!stop_) {
            pollfd w{c, POLLOUT, 0};
            if (poll(&w, 1, 50) <= 0) continue;
            ssize_t n = send(c, round.data(), round.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) sent += n;
        }
        close(c);
    }
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

long rss_kb(int pid) {
    std::string st = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = st.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(st.c_str() + at + 6);
}

TEST_F(HostileE2E, ATelnetOptionStormFromAHostThatNeverReadsLeavesMemoryBounded) {
    negotiating_host host;
    tmux_session tmux;
    ASSERT_TRUE(tmux.start(vxcomm_command(
        progdir.path(), {"--line=TELNET:127.0.0.1:" + std::to_string(host.port())})));
    ASSERT_TRUE(leave_phone_directory(tmux)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_for("READY-PEER", SLOW)) << tmux.last_screen();
    std::vector<int> pids = tmux.find_processes("vxcomm");
    ASSERT_EQ(pids.size(), 1u);
    // Wait on the storm, not the clock: 20 MB of negotiation, then another 40 MB.
    auto storm_past = [&](long long bytes) {
        for (int i = 0; i < 6000 && host.sent.load() < bytes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return host.sent.load() >= bytes;
    };
    ASSERT_TRUE(storm_past(20LL << 20)) << host.sent.load();
    long first = rss_kb(pids[0]);
    ASSERT_TRUE(storm_past(60LL << 20)) << host.sent.load();
    long second = rss_kb(pids[0]);
    std::printf("[ figure   ] RSS %ld kB after 20 MB of negotiation, %ld kB after 60 MB\n", first,
                second);
    EXPECT_GT(first, 0);
    EXPECT_LT(second - first, 8 * 1024) << "memory grew with the storm";
    tmux.keys({"M-x"});
    ASSERT_TRUE(tmux.wait_for("Exit Program?", SLOW)) << tmux.last_screen();
    tmux.type("y");
    EXPECT_TRUE(tmux.wait_dead(SLOW));
}

TEST_F(HostileE2E, SigpipeIsIgnored) {
    tmux_session tmux;
    start(tmux, peer(work, "exec sleep 600"));
    std::vector<int> pids = tmux.find_processes("vxcomm");
    ASSERT_EQ(pids.size(), 1u);
    kill(pids[0], SIGPIPE);
    tmux.keys({"M-x"});
    ASSERT_TRUE(tmux.wait_for("Exit Program?", SLOW)) << tmux.last_screen();
    tmux.type("y");
    expect_ended_with(tmux, "0");
}

}  // namespace
