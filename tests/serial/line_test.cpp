// Line devices: a serial device opened exclusively, EXEC programs on a pseudo-terminal,
// and the reasons given when a device cannot be opened.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/line.h"

namespace {

std::string read_for(line_device& d, int ms) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{d.fd(), POLLIN, 0};
        poll(&p, 1, 20);
        uint8_t b[256];
        ssize_t n = d.read(b, sizeof b);
        if (n < 0) break;
        out.append(reinterpret_cast<char*>(b), size_t(n));
    }
    return out;
}

TEST(SerialDevice, APortInUseIsRefusedNotShared) {
    int master, slave;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    std::string why;
    line_params p;
    auto first = open_serial_device(name, p, why);
    ASSERT_NE(first, nullptr) << why;
    auto second = open_serial_device(name, p, why);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(why.find("in use"), std::string::npos) << why;
    first.reset();
    auto third = open_serial_device(name, p, why);
    EXPECT_NE(third, nullptr) << why;
    close(master);
}

TEST(SerialDevice, ReasonsForDevicesThatCannotBeOpened) {
    struct {
        const char* device;
        const char* reason;
    } cases[] = {{"/dev/ttyNOPE9", "No such file"},
                 {"/dev/null", "not a serial device"},
                 {"", "no line device"},
                 {"TCP:nohostport", "expected host:port"},
                 {"BOGUS:x", "unknown line type BOGUS:"},
                 {"exe:cat", "unknown line type exe:"},
                 {"./ttyX:1", "No such file"}};  // a path with a colon is still a path
    for (auto& c : cases) {
        std::string why;
        EXPECT_EQ(line_open(c.device, line_params{}, why), nullptr) << c.device;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.device << ": " << why;
    }
}

TEST(ExecDevice, RunsOnAnEightyByTwentyFourRawPtyWithCarrierWhileItRuns) {
    std::string why;
    auto d = open_exec_device("stty size; stty -a | grep -o -- '-icanon'; read x; echo got:$x", why);
    ASSERT_NE(d, nullptr) << why;
    EXPECT_TRUE(d->dcd());
    std::string out = read_for(*d, 800);
    EXPECT_NE(out.find("24 80"), std::string::npos) << out;
    EXPECT_NE(out.find("-icanon"), std::string::npos) << out;
    const uint8_t line[] = {'h', 'i', '\n'};  // raw: no CR-to-LF translation
    ASSERT_EQ(d->write(line, 3), 3);
    out = read_for(*d, 1500);
    EXPECT_NE(out.find("got:hi"), std::string::npos) << out;
    for (int i = 0; i < 200 && d->dcd(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(d->dcd());
}

TEST(ExecDevice, DroppingDtrEndsTheProgram) {
    std::string why;
    auto d = open_exec_device("sleep 30", why);
    ASSERT_NE(d, nullptr) << why;
    EXPECT_TRUE(d->dcd());
    d->set_dtr_rts(false, false);
    EXPECT_FALSE(d->dcd());
}

}  // namespace

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

TEST(TcpDevice, CarrierWhileConnected) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    socklen_t al = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &al);
    std::string why;
    auto d = line_open("TCP:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), line_params{}, why);
    ASSERT_NE(d, nullptr) << why;
    int s = accept(ls, nullptr, nullptr);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(d->dcd());
    ASSERT_EQ(write(s, "hello", 5), 5);
    EXPECT_EQ(read_for(*d, 300), "hello");
    close(s);
    read_for(*d, 300);
    EXPECT_FALSE(d->dcd());
    close(ls);
}

TEST(TcpDevice, ARefusedPortIsReported) {
    std::string why;
    EXPECT_EQ(line_open("TCP:127.0.0.1:1", line_params{}, why), nullptr);
    EXPECT_NE(why.find("refused"), std::string::npos) << why;
}

}  // namespace
