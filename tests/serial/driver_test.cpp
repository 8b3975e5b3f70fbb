// The serial driver on an in-process line peer: rings, receive flow control, XOFF honouring,
// CTS holds, mark parity and stripping.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "config/settings.h"
#include "serial/driver.h"

namespace {

// Waits (real time, generously) until cond holds.
template <class F>
bool eventually(F cond, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

// What the peer receives within ms: for the checks that nothing is sent, since the absence of
// bytes cannot be waited for.
std::string read_quiet(int fd, int ms) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char b[4096];
            ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n > 0) out.append(b, size_t(n));
        }
    }
    return out;
}

// Reads until the peer has received want bytes (or, generously, 5 s passed: the comparison
// then shows what is missing).
std::string read_peer(int fd, size_t want) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char b[4096];
            ssize_t n = recv(fd, b, want - out.size() < sizeof b ? want - out.size() : sizeof b,
                             MSG_DONTWAIT);
            if (n > 0) out.append(b, size_t(n));
        }
    }
    return out;
}

void write_peer(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, 0);
        ASSERT_GT(n, 0);
        off += size_t(n);
    }
}

// A peer whose clear-to-send line the test controls.
class cts_peer : public line_device {
public:
    explicit cts_peer(std::unique_ptr<line_device> inner) : in_(std::move(inner)) {}
    int fd() const override { return in_->fd(); }
    ssize_t read(uint8_t* b, size_t n) override { return in_->read(b, n); }
    ssize_t write(const uint8_t* b, size_t n) override { return in_->write(b, n); }
    bool dcd() override { return in_->dcd(); }
    bool cts() override { return cts_line.load(); }
    void set_dtr_rts(bool d, bool r) override { in_->set_dtr_rts(d, r); }
    std::string describe() const override { return "CTS-PEER"; }
    std::atomic<bool> cts_line{true};

private:
    std::unique_ptr<line_device> in_;
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = settings_t();
        com_port.current_speed = 115200;
        com_port.current_uart_speed = 115200;
        com_port.data_bits = 8;
        com_port.parity = 0;
        com_port.stop_bits = 1;
        com_port.format_index = 4;
        xoff_honour_set(false);
    }
    void open_peer() { ASSERT_EQ(com_open_device(make_peer_line(peer)), 0); }
    void TearDown() override {
        com_close();
        if (peer >= 0) close(peer);
    }
    int peer = -1;
};

TEST_F(DriverTest, BytesPassBothWaysAndCarrierFollowsThePeer) {
    open_peer();
    EXPECT_TRUE(eventually([] { return carrier_present(); }));
    for (char c : std::string("ATZ\r")) com_putc(uint8_t(c));
    EXPECT_EQ(read_peer(peer, 4), "ATZ\r");
    write_peer(peer, "OK\r\n");
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 4; }));
    std::string got;
    while (com_rx_ready()) got += char(com_getc());
    EXPECT_EQ(got, "OK\r\n");
    close(peer);
    peer = -1;
    EXPECT_TRUE(eventually([] { return !carrier_present(); }));
}

TEST_F(DriverTest, XoffAtTheHighWaterMarkAgainEvery1024AndXonBelowTheLowMark) {
    open_peer();
    const char xoff = 19, xon = 17;
    write_peer(peer, std::string(4096, 'a'));
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 4096; }));
    EXPECT_EQ(read_quiet(peer, 100), "");  // at the mark, not above it
    write_peer(peer, "b");
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 4097; }));
    EXPECT_EQ(read_peer(peer, 1), std::string(1, xoff));
    EXPECT_EQ(rx_ring.xoff_sent.load(), 1);
    write_peer(peer, std::string(1024, 'c'));  // 5121 waiting: above 4096 + 1024
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 5121; }));
    EXPECT_EQ(read_peer(peer, 1), std::string(1, xoff));
    // Reading down: XON once the count falls below 1048, and the mark is back at 4096.
    while (rx_ring.count.load() >= 1048) com_getc();
    EXPECT_EQ(rx_ring.count.load(), 1047);
    EXPECT_EQ(read_peer(peer, 1), std::string(1, xon));
    EXPECT_EQ(rx_ring.xoff_sent.load(), 0);
    EXPECT_EQ(rx_ring.high_water.load(), 4096);
    while (com_rx_ready()) com_getc();
    EXPECT_EQ(read_quiet(peer, 100), "");  // exactly one XON
}

TEST_F(DriverTest, FlushKeepsXoffSentUntilTheNextByteIsTaken) {
    open_peer();
    write_peer(peer, std::string(4097, 'a'));
    ASSERT_TRUE(eventually([] { return rx_ring.xoff_sent.load() == 1; }));
    EXPECT_EQ(read_peer(peer, 1), std::string(1, char(19)));
    com_flush_rx();
    EXPECT_EQ(rx_ring.xoff_sent.load(), 1);
    EXPECT_EQ(read_quiet(peer, 100), "");
    write_peer(peer, "z");
    ASSERT_TRUE(eventually([] { return com_rx_ready(); }));
    EXPECT_EQ(com_getc(), 'z');
    EXPECT_EQ(read_peer(peer, 1), std::string(1, char(17)));
}

TEST_F(DriverTest, XoffIsOrdinaryDataUnlessHonoured) {
    open_peer();
    write_peer(peer, "\x13x");
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 2; }));
    EXPECT_EQ(com_getc(), 0x13);
    EXPECT_EQ(com_getc(), 'x');

    // Honoured: XOFF holds transmission; the next byte, whatever it is, releases the hold
    // and is not stored.
    xoff_honour_set(true);
    write_peer(peer, "\x13");
    ASSERT_TRUE(eventually([] { return tx_ring.hold.load() == 1; }));
    EXPECT_FALSE(com_rx_ready());
    com_putc('H');
    EXPECT_EQ(read_quiet(peer, 150), "");
    write_peer(peer, "q");
    EXPECT_EQ(read_peer(peer, 1), "H");
    EXPECT_EQ(tx_ring.hold.load(), 0);
    EXPECT_FALSE(com_rx_ready());
    xoff_honour_set(false);
}

TEST_F(DriverTest, CtsLowHoldsTransmissionWhenCtsFlowControlIsOn) {
    settings.CS = "TRUE";
    auto dev = std::make_unique<cts_peer>(make_peer_line(peer));
    cts_peer* p = dev.get();
    ASSERT_EQ(com_open_device(std::move(dev)), 0);
    p->cts_line = false;
    ASSERT_TRUE(eventually([] { return tx_ring.hold.load() == 1; }));
    com_putc('1');
    com_putc('2');
    EXPECT_EQ(read_quiet(peer, 200), "");
    p->cts_line = true;
    EXPECT_EQ(read_peer(peer, 2), "12");
}

TEST_F(DriverTest, MarkParitySetsBitSevenOutAndStripsItIn) {
    open_peer();
    set_line(115200, 115200, 1, 7, 3);
    com_putc('A');
    EXPECT_EQ(read_peer(peer, 1), std::string(1, char(0xC1)));
    write_peer(peer, "\xC2");
    ASSERT_TRUE(eventually([] { return com_rx_ready(); }));
    EXPECT_EQ(com_getc(), 'B');
    set_line(115200, 115200, 1, 8, 0);
    write_peer(peer, "\xC2");
    ASSERT_TRUE(eventually([] { return com_rx_ready(); }));
    EXPECT_EQ(com_getc(), 0xC2);
}

TEST_F(DriverTest, AFullReceiveRingStopsReadingInsteadOfOverwriting) {
    open_peer();
    std::string data;
    for (int i = 0; i < 9000; ++i) data += char('0' + i % 10);
    std::thread writer([&] { write_peer(peer, data); });
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == RX_RING_SIZE - 1; }));
    std::string got;
    while (got.size() < data.size()) {
        if (com_rx_ready())
            got += char(com_getc());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    EXPECT_EQ(got, data);
}

TEST(DriverSpeeds, SpeedCodesAndTexts) {
    struct {
        int32_t speed;
        int code;
        const char* text;
    } cases[] = {{300, 2, "  300"},    {600, 4, "  600"},    {1200, 4, " 1200"},
                 {2400, 5, " 2400"},   {9600, 7, " 9600"},   {19200, 8, "19200"},
                 {38400, 9, "38400"},  {115200, 10, "115k "}, {57600, 4, "57600"}};
    for (auto& c : cases) {
        char t[6];
        format_speed(c.speed, t);
        EXPECT_EQ(speed_code(c.speed), c.code) << c.speed;
        EXPECT_STREQ(t, c.text) << c.speed;
    }
}

TEST(DriverNoLine, PutcWithoutALineNeverBlocks) {
    com_close();
    for (int i = 0; i < 3 * TX_RING_SIZE; ++i) com_putc('x');
    EXPECT_FALSE(carrier_present());
}

}  // namespace
