// The line across a child program: released (the I/O thread stopped, the device open, the call
// up) and restored, and handed over to the program exec starts in this one's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "config/settings.h"
#include "serial/driver.h"
#include "support/eventually.h"

namespace {

std::string take_received() {
    std::string got;
    while (com_rx_ready()) got += char(com_getc());
    return got;
}

bool close_on_exec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

class LineRelease : public ::testing::Test {
  protected:
    void SetUp() override {
        settings = settings_t();
        com_port.current_speed = com_port.link_speed = 115200;
        com_port.data_bits = 8;
        com_port.parity = 0;
        com_port.stop_bits = 1;
    }
    void TearDown() override {
        com_close();
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    // A TCP line whose far end the test holds.
    int open_tcp_pair() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        fds.push_back(sv[1]);
        EXPECT_EQ(com_open_device(adopt_tcp_device(sv[0], "host:23")), 0);
        return sv[0];
    }
    std::vector<int> fds;
};

TEST_F(LineRelease, BytesWaitInTheDeviceUntilTheRestore) {
    int peer = -1;
    ASSERT_EQ(com_open_device(make_peer_line(peer)), 0);
    fds.push_back(peer);
    ASSERT_EQ(com_release(), 0);
    EXPECT_TRUE(com_released());
    EXPECT_TRUE(com_is_open());
    ASSERT_EQ(send(peer, "while away", 10, 0), 10);
    EXPECT_EQ(rx_ring.count.load(), 0);  // nobody reads while the child runs
    com_restore();
    EXPECT_FALSE(com_released());
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 10; }));
    EXPECT_EQ(take_received(), "while away");
    EXPECT_TRUE(carrier_present());
    for (char c : std::string("hi")) com_putc(uint8_t(c));
    // The I/O thread may send the first byte before the second is queued: read until both.
    std::string got;
    while (got.size() < 2) {
        char b[8];
        pollfd p{peer, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0) << "got " << got;
        ssize_t n = recv(peer, b, sizeof b, 0);
        ASSERT_GT(n, 0);
        got.append(b, size_t(n));
    }
    EXPECT_EQ(got, "hi");
}

TEST_F(LineRelease, AHangUpDuringTheChildIsSeenAfterTheRestore) {
    int peer = -1;
    ASSERT_EQ(com_open_device(make_peer_line(peer)), 0);
    ASSERT_EQ(com_release(), 0);
    ASSERT_EQ(send(peer, "bye", 3, 0), 3);
    close(peer);
    com_restore();
    ASSERT_TRUE(eventually([] { return com_line_down(); }));
    EXPECT_EQ(take_received(), "bye");  // what came before the hang-up is kept
    std::string why;
    EXPECT_TRUE(com_take_line_lost(why));
    EXPECT_FALSE(com_take_line_lost(why));  // told once
    EXPECT_FALSE(carrier_present());
}

TEST_F(LineRelease, NoLineNothingToRelease) {
    com_close();
    EXPECT_NE(com_release(), 0);
    EXPECT_FALSE(com_released());
    com_restore();  // harmless
    EXPECT_FALSE(com_is_open());
}

TEST_F(LineRelease, HandoverKeepsTheDescriptorAcrossExecUntilRestored) {
    int fd = open_tcp_pair();
    EXPECT_EQ(com_handover(), "");  // only a released line is handed over
    ASSERT_EQ(com_release(), 0);
    std::string h = com_handover();
    EXPECT_EQ(h, "TCP " + std::to_string(fd) + "|TCP:host:23");
    EXPECT_FALSE(close_on_exec(fd));
    com_restore();  // the exec did not happen: the descriptor is private again
    EXPECT_TRUE(close_on_exec(fd));
}

TEST_F(LineRelease, AdoptedLineCarriesTheCall) {
    int fd = open_tcp_pair();
    int far = fds.back();
    ASSERT_EQ(com_release(), 0);
    std::string h = com_handover();
    // As after exec: the same descriptor number, the old device gone without closing it.
    int kept = dup(fd);
    ASSERT_GE(kept, 0);
    std::string moved = "TCP " + std::to_string(kept) + h.substr(h.find('|'));
    std::string why;
    ASSERT_EQ(com_adopt(moved, why), 0) << why;
    EXPECT_EQ(com_port.device_name, "TCP:host:23");
    EXPECT_TRUE(close_on_exec(kept));
    ASSERT_EQ(send(far, "same call", 9, 0), 9);
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 9; }));
    EXPECT_EQ(take_received(), "same call");
}

TEST_F(LineRelease, BadHandoversAreRefused) {
    // An unusable descriptor is closed by the refusal: each case gets one of its own.
    auto spare = [] { return std::to_string(dup(0)); };
    struct {
        std::string handover;
        const char* why;
    } rows[] = {
        {"", "no line"},
        {"TCP 99999|TCP:h:1", "not open"},
        {"TCP x|TCP:h:1", "not open"},
        {"WHAT " + spare() + "|h", "unknown kind"},
        {"EXEC " + spare() + "|EXEC:sh", "unknown kind"},  // no pid
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.handover);
        std::string why;
        EXPECT_NE(com_adopt(r.handover, why), 0);
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
        EXPECT_FALSE(com_is_open());
    }
}

TEST_F(LineRelease, LinesThatLiveInThisProcessAreNotHandedOver) {
    int peer = -1;
    ASSERT_EQ(com_open_device(make_peer_line(peer)), 0);
    fds.push_back(peer);
    ASSERT_EQ(com_release(), 0);
    EXPECT_EQ(com_handover(), "");
    com_restore();
    EXPECT_FALSE(com_released());
}

}  // namespace
