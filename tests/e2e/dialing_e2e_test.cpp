// Calling systems from the phone directory as a user does, through the built-in modem: an
// entry added on the screen and dialed with Enter, a refused call redialed after BUSY, and a
// circle of marked entries of which one answers. The hosts listen on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 30000;  // a call through the modem takes several seconds by design

// A host that greets every caller and keeps the call open until it ends.
class greeting_host {
  public:
    greeting_host() {
        fd_ = loopback_socket(&port_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~greeting_host() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int calls() const { return calls_; }

  private:
    void serve() {
        std::vector<int> clients;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++calls_;
                const char hello[] = "\r\nWELCOME TO THE TEST BBS\r\n";
                send(c, hello, sizeof hello - 1, MSG_NOSIGNAL);
                clients.push_back(c);
            }
            for (int c : clients) {  // drain what the caller sends (telnet options, keys)
                char buf[256];
                while (recv(c, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                }
            }
        }
        for (int c : clients) close(c);
    }
    int fd_, port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> calls_{0};
    std::thread thread_;
};

// A port where nothing listens: the modem answers BUSY.
int refused_port() {
    int port = 0;
    close(loopback_socket(&port, -1));
    return port;
}

// A host whose accept queue is full: a call to it neither connects nor is refused.
struct silent_host {
    int fd = -1, port = 0, fillers[8] = {}, nfill = 0;
    silent_host() {
        fd = loopback_socket(&port, 0);
        while (nfill < 8) {  // once a connect stays pending, the queue is full
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers[nfill++] = c;
            sockaddr_in a = loopback_address(port);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{c, POLLOUT, 0};
            if (poll(&p, 1, 300) == 0) break;
        }
    }
    ~silent_host() {
        for (int i = 0; i < nfill; ++i) close(fillers[i]);
        close(fd);
    }
};

// Directory entries at their byte offsets, for directories a test starts with.
struct entry_spec {
    std::string name, phone;
    bool marked = false;
};
std::string dir_file(const std::vector<entry_spec>& entries) {
    std::string page(2564, '\0');
    page[0] = char(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t at = 4 + i * 160;
        page[at] = entries[i].marked ? 16 : 32;
        page.replace(at + 1, entries[i].name.size(), entries[i].name);
        page.replace(at + 87, entries[i].phone.size(), entries[i].phone);
        uint32_t baud = 2400;
        for (int k = 0; k < 4; ++k) page[at + 117 + k] = char(baud >> (8 * k));
        page[at + 122] = 8;
        page[at + 123] = 1;
        page[at + 124] = 27;
    }
    return page;
}
struct entry_read {
    uint8_t mark;
    std::string name, date, time;
    int calls;
};
entry_read entry_of(const std::string& file, int number) {
    size_t at = 4 + size_t(number - 1) * 160;
    auto text = [&](size_t off, size_t n) {
        return std::string(file.c_str() + at + off, strnlen(file.c_str() + at + off, n));
    };
    return {uint8_t(file[at]), text(1, 31), text(102, 9), text(111, 6),
            int(uint8_t(file[at + 73]) | uint8_t(file[at + 74]) << 8)};
}

std::string today_text() {
    time_t now = time(nullptr);
    tm t;
    localtime_r(&now, &t);
    char b[40];
    std::snprintf(b, sizeof b, "%2d-%02d-%02d", (t.tm_mon + 1) % 100, t.tm_mday % 100,
                  t.tm_year % 100);
    return b;
}

bool has(const std::string& s, const std::string& what) {
    return s.find(what) != std::string::npos;
}

struct DialingE2E : ::testing::Test {
    temp_dir progdir;
    tmux_session tmux;
    greeting_host host;

    // The modem's address book: 555-01nn numbers for the hosts of the test.
    void address_book(const std::vector<std::pair<std::string, int>>& lines) {
        std::string book;
        for (auto& [number, port] : lines)
            book += number + " 127.0.0.1:" + std::to_string(port) + " telnet\n";
        ASSERT_TRUE(write_file(progdir.file("VXMODEM.TXT"), book));
    }
    void start(const std::string& cnf) {
        ASSERT_TRUE(write_file(progdir.file("VX.CNF"), cnf));
        ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {})));
        ASSERT_TRUE(tmux.wait_for("Phone Dir:", SLOW)) << tmux.last_screen();
    }
    void quit() {
        tmux.keys({"M-x"});
        ASSERT_TRUE(tmux.wait_for("Exit Program?", SLOW)) << tmux.last_screen();
        tmux.type("y");
        ASSERT_TRUE(tmux.wait_dead(SLOW));
    }
    void enter() { tmux.keys({"Enter"}); }
};

TEST_F(DialingE2E, AnEntryAddedOnTheScreenIsDialedWithEnterAndBookedAtHangUp) {
    address_book({{"555-0100", host.port()}});
    start("LG=TRUE\r\n");
    // Add: name, hours, number, then Enter through speed, format and the misc fields, with a
    // password typed blind.
    tmux.type("a");
    tmux.type("Test BBS");
    enter();
    tmux.type("24h");
    enter();
    tmux.type("555-0100");
    enter();
    for (int i = 0; i < 4; ++i) enter();  // speed, parity, data bits, stop bits
    ASSERT_TRUE(tmux.wait_for("Misc Fields, #1", SLOW)) << tmux.last_screen();
    enter();  // no script
    tmux.type("secret");
    ASSERT_TRUE(tmux.wait_for("******", SLOW)) << tmux.last_screen();
    EXPECT_FALSE(has(tmux.last_screen(), "secret")) << tmux.last_screen();
    enter();
    for (int i = 0; i < 3; ++i) enter();  // VT-100, strip, half duplex
    ASSERT_TRUE(tmux.wait_for("Transfer Method", SLOW)) << tmux.last_screen();
    enter();  // no change
    ASSERT_TRUE(tmux.wait_until(
        [](const std::string& s) { return !has(s, "Transfer Method") && has(s, "  1 Test BBS"); },
        SLOW))
        << tmux.last_screen();
    EXPECT_TRUE(has(tmux.last_screen(), "555-0100")) << tmux.last_screen();

    enter();  // dial the highlighted entry
    ASSERT_TRUE(tmux.wait_for("Destination ...... Test BBS", SLOW)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_for("CONNECT 1200", SLOW)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_for("WELCOME TO THE TEST BBS", SLOW)) << tmux.last_screen();
    EXPECT_FALSE(has(tmux.last_screen(), "Phone Dir:"));
    EXPECT_TRUE(has(tmux.last_screen(), "Test BBS")) << "the call's name on the status line\n"
                                                     << tmux.last_screen();
    EXPECT_TRUE(has(tmux.last_screen(), "CONNECT")) << tmux.last_screen();

    tmux.keys({"M-q"});
    ASSERT_TRUE(tmux.wait_for("OFF LINE", SLOW)) << tmux.last_screen();
    quit();

    std::string dir = read_file(progdir.file("VX.DIR"));
    ASSERT_EQ(dir.size(), 2564u);
    entry_read e = entry_of(dir, 1);
    EXPECT_EQ(e.name, "Test BBS");
    EXPECT_EQ(e.calls, 1);
    EXPECT_EQ(e.date, today_text());
    EXPECT_EQ(e.time.size(), 5u);
    EXPECT_EQ(e.time[2], ':');

    std::string log = read_file(progdir.file("VX.LOG"));
    EXPECT_EQ(log.rfind("\r\nLOG STARTED: " + today_text() + "\r\n\r\n", 0), 0u) << log;
    std::string connect = "CONNECT 1200 Test BBS" + std::string(24, ' ') + "ATDT555-0100|\r\n";
    EXPECT_TRUE(has(log, connect)) << log;
    size_t d = log.find(" DISCONNECT  ");
    ASSERT_NE(d, std::string::npos) << log;
    // A short call: minutes and seconds, "    0.ss".
    EXPECT_EQ(log.substr(d + 13, 5), "    0") << log;
    EXPECT_EQ(log.find("DISCONNECT", d + 2), std::string::npos) << "one DISCONNECT\n" << log;
    EXPECT_FALSE(has(log, "secret")) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST_F(DialingE2E, ARefusedCallIsBusyAndTheRedialWindowCountsDown) {
    address_book({{"555-0101", refused_port()}});
    ASSERT_TRUE(write_file(progdir.file("VX.DIR"), dir_file({{"Busy Board", "555-0101"}})));
    start("AR=TRUE\r\nRT=6\r\nCT=40\r\n");
    ASSERT_TRUE(tmux.wait_for("  1 Busy Board", SLOW)) << tmux.last_screen();
    enter();
    ASSERT_TRUE(tmux.wait_for("BUSY", SLOW)) << tmux.last_screen();
    // The directory closes and the redial starts by itself.
    ASSERT_TRUE(tmux.wait_for("Redial Every 6 Seconds", SLOW)) << tmux.last_screen();
    EXPECT_TRUE(has(tmux.last_screen(), "Destination ....... Busy Board")) << tmux.last_screen();
    EXPECT_TRUE(has(tmux.last_screen(), "ATDT555-0101|")) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_for("Countdown: 6 seconds.", SLOW)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_for("Countdown: 4 seconds.", SLOW)) << tmux.last_screen();
    // N dials again at once.
    tmux.type("n");
    ASSERT_TRUE(tmux.wait_until(
        [](const std::string& s) { return s.find("Dial Count ........ 2") != std::string::npos; },
        SLOW))
        << tmux.last_screen();
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.wait_for("Phone Dir:", SLOW)) << "no connection: back in the directory\n"
                                                   << tmux.last_screen();
    EXPECT_FALSE(has(tmux.last_screen(), "Redial Every"));
}

// A host that never answers: the modem gives up after S7 seconds with NO ANSWER, which is
// no reason to redial; the directory stays.
TEST_F(DialingE2E, AHostThatNeverAnswersGivesNoAnswerAndNoRedial) {
    silent_host quiet;
    address_book({{"555-0102", quiet.port}});
    ASSERT_TRUE(write_file(progdir.file("VX.DIR"), dir_file({{"Quiet Board", "555-0102"}})));
    start("AR=TRUE\r\nMI=AT V1 Q0 E0 X1 S0=0 S2=43 S7=4|\r\n");
    ASSERT_TRUE(tmux.wait_for("  1 Quiet Board", SLOW)) << tmux.last_screen();
    enter();
    ASSERT_TRUE(tmux.wait_for("Destination ...... Quiet Board", SLOW)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_for("NO ANSWER", SLOW)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_until(
        [](const std::string& s) { return !has(s, "Call Progress") && has(s, "Phone Dir:"); },
        SLOW))
        << tmux.last_screen();
    // The loop has run past its key: a redial would have opened by now.
    EXPECT_FALSE(tmux.wait_for("Redial Every", 3000)) << tmux.last_screen();
    EXPECT_TRUE(has(tmux.last_screen(), "Phone Dir:"));
}

TEST_F(DialingE2E, CircularDialingGoesRoundTheMarkedEntriesUntilOneAnswers) {
    int nobody = refused_port();
    address_book({{"555-0201", nobody}, {"555-0202", nobody}, {"555-0203", host.port()}});
    ASSERT_TRUE(write_file(progdir.file("VX.DIR"), dir_file({{"First Busy", "555-0201", true},
                                                             {"Not In Circle", "555-0203"},
                                                             {"Second Busy", "555-0202", true},
                                                             {"Answering", "555-0203", true}})));
    start("RT=5\r\nCT=40\r\n");
    ASSERT_TRUE(tmux.wait_for("Answering", SLOW)) << tmux.last_screen();
    tmux.keys({"M-6"});
    ASSERT_TRUE(tmux.wait_for("Circular Dialing", SLOW)) << tmux.last_screen();
    for (const char* name : {"First Busy", "Second Busy"}) {
        ASSERT_TRUE(tmux.wait_for(std::string("Destination ....... ") + name, SLOW))
            << tmux.last_screen();
        ASSERT_TRUE(tmux.wait_for("[N]ext, [R]epeat, [Esc] Exit", SLOW)) << tmux.last_screen();
        tmux.type("n");
    }
    ASSERT_TRUE(tmux.wait_for("CONNECT with Answering", SLOW)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_for("Press Any Key...", SLOW)) << tmux.last_screen();
    tmux.type(" ");
    ASSERT_TRUE(tmux.wait_for("WELCOME TO THE TEST BBS", SLOW)) << tmux.last_screen();
    EXPECT_EQ(host.calls(), 1);
    tmux.keys({"M-q"});
    ASSERT_TRUE(tmux.wait_for("OFF LINE", SLOW)) << tmux.last_screen();
    quit();

    std::string dir = read_file(progdir.file("VX.DIR"));
    ASSERT_EQ(dir.size(), 2564u);
    EXPECT_EQ(entry_of(dir, 1).mark, 16) << "a busy entry stays in the circle";
    EXPECT_EQ(entry_of(dir, 3).mark, 16);
    entry_read answered = entry_of(dir, 4);
    EXPECT_EQ(answered.mark, 32) << "the entry that answered leaves the circle";
    EXPECT_EQ(answered.calls, 1);
    EXPECT_EQ(answered.date, today_text());
    EXPECT_EQ(entry_of(dir, 2).calls, 0);
}

}  // namespace
