// The serial driver on an in-process line peer: rings, receive flow control, XOFF honouring,
// CTS holds, mark parity and stripping, the XOFF watchdog, lines that go down and return, and
// the wake-ups between the I/O thread and the foreground.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/frontend.h"
#include "serial/driver.h"
#include "support/eventually.h"

namespace {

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

// Reads until the peer has received want bytes (or the safety net ran out: the comparison
// then shows what is missing).
std::string read_peer(int fd, size_t want) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENTUALLY_MS);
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
        line_override.clear();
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
    ASSERT_TRUE(eventually([] { return tx_ring.hold.load() != 0; }));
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
    ASSERT_TRUE(eventually([] { return tx_ring.hold.load() != 0; }));
    com_putc('1');
    com_putc('2');
    EXPECT_EQ(read_quiet(peer, 200), "");
    // What arrives while CTS is low is data, every byte of it, and it does not end the hold.
    write_peer(peer, "abc");
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 3; }));
    std::string got;
    while (com_rx_ready()) got += char(com_getc());
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(read_quiet(peer, 200), "");
    p->cts_line = true;
    EXPECT_EQ(read_peer(peer, 2), "12");
}

TEST_F(DriverTest, CtsRiseDoesNotEndAnXoffHold) {
    settings.CS = "TRUE";
    auto dev = std::make_unique<cts_peer>(make_peer_line(peer));
    cts_peer* p = dev.get();
    ASSERT_EQ(com_open_device(std::move(dev)), 0);
    xoff_honour_set(true);
    p->cts_line = false;
    write_peer(peer, "\x13");
    ASSERT_TRUE(eventually([] { return tx_ring.hold.load() != 0; }));
    com_putc('X');
    p->cts_line = true;
    EXPECT_EQ(read_quiet(peer, 300), "");  // still held by the XOFF
    write_peer(peer, "q");                // any byte ends an XOFF hold
    EXPECT_EQ(read_peer(peer, 1), "X");
    xoff_honour_set(false);
}

TEST_F(DriverTest, CarrierIsKnownAsSoonAsTheLineIsOpen) {
    // A transfer started at once asks straight away; the I/O thread may not have run yet.
    ASSERT_EQ(com_open_device(make_peer_line(peer)), 0);
    EXPECT_TRUE(carrier_present());
}

// The XOFF-hold watchdog: a hold the host never ends is forced off after 900 periods of
// 33 ms, at once when a key is waiting; the receive ring is emptied and a NUL restarts
// sending.
TEST_F(DriverTest, WatchdogEndsAStuckXoffHold) {
    struct {
        bool key;
        int periods;
    } cases[] = {{false, 900}, {true, 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.key ? "key waiting" : "no key");
        headless_frontend hf;
        frontend_install(&hf);
        test_clock tc;
        clock_scope cs(&tc);
        open_peer();
        xoff_honour_set(true);
        write_peer(peer, "r\x13");
        ASSERT_TRUE(eventually([] { return tx_ring.hold.load() != 0; }));
        ASSERT_TRUE(com_rx_ready());
        if (c.key) hf.push_keys("k");
        com_putc('A');
        int periods = 0;
        int64_t start = tc.mono_ms();
        while (tx_ring.hold.load() != 0 && periods < 2000) {
            flow_watchdog();
            ++periods;
        }
        EXPECT_EQ(periods, c.periods);
        EXPECT_EQ(tc.mono_ms() - start, int64_t(c.periods) * 33);
        com_drain_tx();
        EXPECT_EQ(tx_ring.hold.load(), 0);
        EXPECT_FALSE(com_rx_ready());  // flow_reset emptied the receive ring
        EXPECT_EQ(read_peer(peer, 2), std::string("A\0", 2));
        xoff_honour_set(false);
        com_close();
        close(peer);
        peer = -1;
        frontend_install(nullptr);
    }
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

// Everything waiting, taken in runs of at most max bytes.
std::string take_runs(size_t max, std::vector<size_t>* sizes = nullptr) {
    std::string got;
    for (;;) {
        const uint8_t* p;
        size_t n = com_rx_run(&p, max);
        if (n == 0) return got;
        got.append(reinterpret_cast<const char*>(p), n);
        if (sizes) sizes->push_back(n);
        com_rx_consume(p, n);
    }
}

TEST_F(DriverTest, RunsEndAtTheRingsWrapAndTakeEveryByteOnce) {
    open_peer();
    std::string first(6000, 'a'), second;
    for (int i = 0; i < 1000; ++i) second += char('0' + i % 10);
    write_peer(peer, first);
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 6000; }));
    EXPECT_EQ(take_runs(4096), first);
    EXPECT_EQ(rx_ring.count.load(), 0);
    write_peer(peer, second);  // 144 bytes to the ring's end, the rest from its start
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 1000; }));
    std::vector<size_t> sizes;
    EXPECT_EQ(take_runs(4096, &sizes), second);
    EXPECT_EQ(sizes, (std::vector<size_t>{RX_RING_SIZE - 6000, 1000 - (RX_RING_SIZE - 6000)}));
    EXPECT_EQ(rx_ring.count.load(), 0);
    EXPECT_FALSE(com_rx_ready());
}

TEST_F(DriverTest, ARunTakenBelowTheLowMarkSendsOneXon) {
    open_peer();
    const char xoff = 19, xon = 17;
    write_peer(peer, std::string(4097, 'a'));
    ASSERT_TRUE(eventually([] { return rx_ring.xoff_sent.load() == 1; }));
    EXPECT_EQ(read_peer(peer, 1), std::string(1, xoff));
    const uint8_t* p;
    ASSERT_EQ(com_rx_run(&p, 3000), 3000u);  // 1097 left: still above the low mark
    com_rx_consume(p, 3000);
    EXPECT_EQ(read_quiet(peer, 100), "");
    ASSERT_EQ(com_rx_run(&p, 50), 50u);  // 1047 left
    com_rx_consume(p, 50);
    EXPECT_EQ(read_peer(peer, 1), std::string(1, xon));
    EXPECT_EQ(rx_ring.high_water.load(), RX_HIGH_WATER);
    take_runs(100);
    EXPECT_EQ(read_quiet(peer, 100), "");
}

TEST_F(DriverTest, ARunFlushedWhileShownIsNotTakenTwice) {
    open_peer();
    write_peer(peer, "abcdef");
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 6; }));
    const uint8_t* p;
    ASSERT_EQ(com_rx_run(&p, 100), 6u);
    com_flush_rx();  // as a hang-up or a transfer would, in the middle of showing the run
    com_rx_consume(p, 6);
    EXPECT_EQ(rx_ring.count.load(), 0);
    write_peer(peer, "gh");
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 2; }));
    EXPECT_EQ(take_runs(100), "gh");
}

TEST_F(DriverTest, RunsAreStrippedToSevenBitsWhenTheLineSaysSo) {
    open_peer();
    set_line(115200, 115200, 1, 7, 3);
    write_peer(peer, "\xC1\xC2");
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 2; }));
    EXPECT_EQ(take_runs(100), "AB");
    set_line(115200, 115200, 1, 8, 0);
    write_peer(peer, "\xC1");
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 1; }));
    EXPECT_EQ(take_runs(100), "\xC1");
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

// A peer that notes which threads call into it and whether two calls ever overlap: the I/O
// thread and a foreground that sends for itself must take turns at a device.
class watched_peer : public line_device {
public:
    explicit watched_peer(std::unique_ptr<line_device> inner) : in_(std::move(inner)) {}
    int fd() const override { return in_->fd(); }
    ssize_t read(uint8_t* b, size_t n) override {
        turn t(*this);
        return in_->read(b, n);
    }
    ssize_t write(const uint8_t* b, size_t n) override {
        turn t(*this);
        if (std::this_thread::get_id() == writer) ++writes_from_writer;
        // Now and then a device takes only part of what it is given.
        return in_->write(b, n > 7 && n % 3 == 0 ? n - 7 : n);
    }
    int out_queued() override {
        turn t(*this);
        return 0;
    }
    bool dcd() override {
        turn t(*this);
        return in_->dcd();
    }
    void tick() override { turn t(*this); }
    void set_dtr_rts(bool d, bool r) override { in_->set_dtr_rts(d, r); }
    std::string describe() const override { return "WATCHED-PEER"; }
    std::thread::id writer;  // set before the line is opened
    std::atomic<int> writes_from_writer{0};
    std::atomic<int> overlaps{0};

private:
    struct turn {
        explicit turn(watched_peer& p) : p_(p) {
            if (p_.inside_.fetch_add(1) != 0) ++p_.overlaps;
        }
        ~turn() { p_.inside_.fetch_sub(1); }
        watched_peer& p_;
    };
    std::atomic<int> inside_{0};
    std::unique_ptr<line_device> in_;
};

// Blocks written whole go out in order behind bytes queued one at a time, larger than the ring
// too, with bytes coming the other way meanwhile; the foreground sends some of them itself,
// and never at the same time as the I/O thread.
TEST_F(DriverTest, WrittenBlocksGoOutInOrderAndTheDeviceIsNeverCalledTwiceAtOnce) {
    auto dev = std::make_unique<watched_peer>(make_peer_line(peer));
    watched_peer* w = dev.get();
    w->writer = std::this_thread::get_id();
    ASSERT_EQ(com_open_device(std::move(dev)), 0);
    std::atomic<bool> done{false};
    std::thread talker([&] {
        // The far end talks all the time, so the I/O thread is busy with the device too.
        while (!done.load()) {
            send(peer, "0123456789", 10, MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Every fourth block has two bytes put one at a time ahead of it.
    std::vector<std::string> blocks;
    std::string sent, got;
    for (int i = 0; i < 200; ++i) {
        size_t len = i % 25 == 24 ? 3 * TX_RING_SIZE + 11 : size_t(1 + (i * 37) % 600);
        std::string block;
        for (size_t k = 0; k < len; ++k) block += char('a' + (i + k) % 26);
        blocks.push_back(block);
        sent += (i % 4 == 0 ? "<>" : "") + block;
    }
    std::thread reader([&] { got = read_peer(peer, sent.size()); });
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i % 4 == 0)
            for (char c : std::string("<>")) com_putc(uint8_t(c));
        com_write(reinterpret_cast<const uint8_t*>(blocks[i].data()), blocks[i].size());
        com_flush_rx();
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reader.join();
    done = true;
    talker.join();
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes, in order";
    EXPECT_EQ(w->overlaps.load(), 0);
    EXPECT_GT(w->writes_from_writer.load(), 0) << "the foreground never sent for itself";
}

// What the foreground sends for itself keeps the line's rules: mark parity's bit 7, a CTS
// hold, and a change of the line's parameters asked for before it.
TEST_F(DriverTest, AWrittenBlockKeepsMarkParityAndWaitsOutACtsHold) {
    settings.CS = "TRUE";
    auto dev = std::make_unique<cts_peer>(make_peer_line(peer));
    cts_peer* p = dev.get();
    ASSERT_EQ(com_open_device(std::move(dev)), 0);
    set_line(115200, 115200, 1, 7, 3);
    const uint8_t ab[2] = {'A', 'B'};
    com_write(ab, 2);
    EXPECT_EQ(read_peer(peer, 2), "\xC1\xC2");
    set_line(115200, 115200, 1, 8, 0);
    p->cts_line = false;
    ASSERT_TRUE(eventually([] { return tx_ring.hold.load() != 0; }));
    com_write(ab, 2);
    EXPECT_EQ(read_quiet(peer, 200), "");
    p->cts_line = true;
    EXPECT_EQ(read_peer(peer, 2), "AB");
}

TEST(DriverNoLine, PutcWithoutALineNeverBlocks) {
    com_close();
    for (int i = 0; i < 3 * TX_RING_SIZE; ++i) com_putc('x');
    EXPECT_FALSE(carrier_present());
}

}  // namespace

#include <pty.h>
#include <sys/resource.h>

#include <filesystem>

namespace {

std::string take_received() {
    std::string got;
    while (com_rx_ready()) got += char(com_getc());
    return got;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A serial port that can be unplugged and plugged in again: a pseudo-terminal behind a
// stable name (a symbolic link, as udev gives an adapter).
struct pluggable_port {
    std::string dir, name;
    int master = -1;
    pluggable_port() {
        char t[] = "/tmp/vx-port-XXXXXX";
        dir = mkdtemp(t) ? t : "";
        name = dir + "/ttyTEST0";
        plug();
    }
    ~pluggable_port() {
        unplug();
        std::filesystem::remove_all(dir);
    }
    void plug() {
        char slave[128];
        int s = -1;
        if (openpty(&master, &s, slave, nullptr, nullptr) != 0) return;
        close(s);
        std::string tmp = name + ".new";
        if (symlink(slave, tmp.c_str()) == 0) rename(tmp.c_str(), name.c_str());
    }
    void unplug() {
        if (master >= 0) close(master);
        master = -1;
        unlink(name.c_str());
    }
    std::string read_master(size_t n) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENTUALLY_MS);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char b[256];
                ssize_t k = ::read(master, b, sizeof b);
                if (k > 0) out.append(b, size_t(k));
            }
        }
        return out;
    }
};

TEST_F(DriverTest, AnUnpluggedPortIsReportedOnceWaitsIdleAndComesBack) {
    pluggable_port port;
    line_params p;
    p.speed = 115200;
    p.lock_dir = port.dir;
    std::string why;
    auto dev = open_serial_device(port.name, p, why);
    ASSERT_NE(dev, nullptr) << why;
    ASSERT_EQ(com_open_device(std::move(dev)), 0);
    EXPECT_TRUE(carrier_present());
    ASSERT_EQ(::write(port.master, "before", 6), 6);
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 6; }));
    EXPECT_EQ(take_received(), "before");

    port.unplug();
    ASSERT_TRUE(eventually([] { return com_line_down(); }));
    EXPECT_FALSE(carrier_present());
    std::string lost;
    EXPECT_TRUE(com_take_line_lost(lost));
    EXPECT_EQ(lost, port.name);
    EXPECT_FALSE(com_take_line_lost(lost));  // once
    // Keys typed at a lost line go nowhere, without waiting for a ring that never drains.
    for (int i = 0; i < 3 * TX_RING_SIZE; ++i) com_putc('k');
    // Waiting for the port costs next to nothing: a thread spinning on the hung-up
    // descriptor would burn the whole second.
    double cpu = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpu_seconds() - cpu, 0.25);
    EXPECT_TRUE(com_line_down());

    port.plug();
    ASSERT_TRUE(eventually([] { return !com_line_down(); }));
    EXPECT_TRUE(eventually([] { return carrier_present(); }));
    com_putc('x');
    EXPECT_EQ(port.read_master(1), "x");
    ASSERT_EQ(::write(port.master, "after", 5), 5);
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == 5; }));
    EXPECT_EQ(take_received(), "after");
    EXPECT_FALSE(com_take_line_lost(lost));
}

TEST_F(DriverTest, AProgramThatEndsOrAPeerThatClosesIsALostLine) {
    struct {
        const char* what;
        bool program;
    } cases[] = {{"program ends", true}, {"peer closes", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        if (c.program) {
            ASSERT_EQ(com_open_device(open_exec_device("printf bye", why)), 0) << why;
        } else {
            ASSERT_EQ(com_open_device(make_peer_line(peer)), 0);
            write_peer(peer, "bye");
            close(peer);
            peer = -1;
        }
        ASSERT_TRUE(eventually([] { return com_line_down(); }));
        EXPECT_EQ(take_received(), "bye");  // what came before the end is kept
        std::string lost;
        EXPECT_TRUE(com_take_line_lost(lost));
        EXPECT_FALSE(carrier_present());
        com_close();
    }
}

TEST_F(DriverTest, ReopeningALostProgramLineStartsItAgain) {
    line_override = "EXEC:echo run";
    ASSERT_EQ(com_open(), 0);
    ASSERT_TRUE(eventually([] { return com_line_down(); }));
    EXPECT_EQ(take_received(), "run\r\n");
    ASSERT_EQ(com_reopen(), 0);  // the program runs again (and soon ends again)
    ASSERT_TRUE(eventually([] { return com_line_down(); }));
    EXPECT_EQ(take_received(), "run\r\n");
    line_override.clear();
}

TEST_F(DriverTest, DroppingDtrEndsAProgramWithoutReportingALoss) {
    std::string why;
    ASSERT_EQ(com_open_device(open_exec_device("exec sleep 30", why)), 0) << why;
    dtr_set(false);
    ASSERT_TRUE(eventually([] { return com_line_down(); }));
    std::string lost;
    EXPECT_FALSE(com_take_line_lost(lost)) << lost;
}

}  // namespace

namespace {

// On a program's cooked pseudo-terminal the XOFF the driver sends when its receive ring fills
// holds the program's output; neither it nor the XON reaches the program as typed input.
TEST_F(DriverTest, XoffToAProgramHoldsItsOutputAndIsNotTypedInput) {
    exec_tty tty;
    tty.cooked = true;
    std::string why;
    auto dev = open_exec_device(
        "head -c 9000 /dev/zero | tr '\\0' a; echo; IFS= read -r l; echo \"len:${#l}\"; "
        "exec sleep 30",
        why, tty);
    ASSERT_NE(dev, nullptr) << why;
    ASSERT_EQ(com_open_device(std::move(dev)), 0);
    ASSERT_TRUE(eventually([] { return rx_ring.xoff_sent.load() != 0; }));
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (com_rx_ready())
            got += char(com_getc());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(got, std::string(9000, 'a') + "\r\n");
    for (char c : std::string("hi\r")) com_putc(uint8_t(c));
    while (got.find("len:") == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (com_rx_ready())
            got += char(com_getc());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() >= 3; }));
    while (com_rx_ready()) got += char(com_getc());
    EXPECT_NE(got.find("len:2\r"), std::string::npos) << got.substr(9000);
}

}  // namespace

// The wake-ups between the line's I/O thread and the foreground: a foreground that sleeps with
// no timeout at all is woken by every byte that comes to an empty ring, and an I/O thread that
// stopped at a full ring reads again once the foreground has made room. A lost wake-up shows
// as a wait that never ends, so each test waits on its condition with a safety net only.
namespace {

// A stream whose bytes differ along its length, so that a byte lost or taken twice shows.
std::string numbered(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + i / 251) % 26);
    return s;
}

void send_all(int fd, const std::string& s, size_t from, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, s.data() + from, n, 0);
        if (w <= 0) return;
        from += size_t(w);
        n -= size_t(w);
    }
}

// Takes one run of at most max bytes; its size (0: the ring is empty).
size_t take_run(std::string& got, size_t max) {
    const uint8_t* p;
    size_t n = com_rx_run(&p, max);
    got.append(reinterpret_cast<const char*>(p), n);
    com_rx_consume(p, n);
    return n;
}

// The foreground as the main loop is: it takes what is there in runs and sleeps, with no
// timeout, once the ring is empty; the far side sends in bursts of every size, so bytes come
// both to an empty ring and to one that is being read.
TEST_F(DriverTest, AWaitWithNoTimeoutEndsForEveryByteThatComesToAnEmptyRing) {
    open_peer();
    const std::string data = numbered(400000);
    std::atomic<bool> stop{false}, done{false};
    std::string got;
    std::thread foreground([&] {
        size_t turn = 0;
        while (!stop && got.size() < data.size()) {
            size_t max = 1 + (turn++ * 389) % 5000;
            if (take_run(got, max) == 0) events_wait(-1);
        }
        done = true;
    });
    std::thread far_side([&] {
        size_t at = 0, burst = 0;
        while (at < data.size() && !stop) {
            size_t n = std::min(data.size() - at, 1 + (burst++ * 997) % 3000);
            send_all(peer, data, at, n);
            at += n;
            // Every so often the ring is left to run empty before the next burst.
            if (burst % 16 == 0) eventually([] { return !com_rx_ready(); });
        }
    });
    bool finished = eventually([&] { return done.load(); });
    stop = true;
    events_notify();  // a foreground left waiting (the failure) is let out to end
    far_side.join();
    foreground.join();
    ASSERT_TRUE(finished) << "the foreground still waits with " << got.size() << " of "
                          << data.size() << " bytes taken";
    EXPECT_TRUE(got == data) << "the bytes taken differ from the bytes sent";
}

// A full ring stops the reading; the foreground then takes runs, and each time it has made
// room the I/O thread reads again and fills the ring, with no timer to fall back on.
TEST_F(DriverTest, AFullRingIsFilledAgainOnceTheForegroundHasMadeRoom) {
    open_peer();
    const std::string data = numbered(4 * RX_RING_SIZE);
    std::thread far_side([&] { send_all(peer, data, 0, data.size()); });
    std::string got;
    for (int round = 0; round < 3; ++round) {
        bool full = eventually([] { return rx_ring.count.load() == RX_RING_SIZE - 1; });
        EXPECT_TRUE(full) << "round " << round << ": the ring holds " << rx_ring.count.load();
        if (!full) break;
        // Room for a big piece, taken in runs as the main loop takes them. A fixed amount:
        // the thread refills while the runs are taken, so waiting for the ring to run low
        // could take the whole stream on a busy machine and leave nothing to fill it again.
        for (size_t taken = 0; taken < 4096;)
            taken += take_run(got, std::min<size_t>(1024, 4096 - taken));
    }
    // The rest, taken as it comes.
    while (got.size() < data.size()) {
        if (take_run(got, 4096) == 0 && !eventually([] { return com_rx_ready(); })) break;
    }
    far_side.join();
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, or not as sent";
}

}  // namespace

// A program's line is read ahead of the ring while the program writes on: its bytes come in
// order and none is lost when the ring fills and is emptied again, and its end (no carrier,
// the line lost) is told only once every byte it wrote is in the ring.
namespace {

// A program that writes data once and then ends (or stays, when told to).
struct exec_writer {
    std::string file;
    explicit exec_writer(const std::string& data) {
        char t[] = "/tmp/vxaheadXXXXXX";
        int fd = mkstemp(t);
        file = t;
        if (fd < 0 || ::write(fd, data.data(), data.size()) != ssize_t(data.size())) file.clear();
        if (fd >= 0) close(fd);
    }
    ~exec_writer() {
        if (!file.empty()) unlink(file.c_str());
    }
    int open(const char* after) {
        std::string why;
        auto dev = open_exec_device("cat " + file + after, why);
        return dev ? com_open_device(std::move(dev)) : 1;
    }
};

TEST_F(DriverTest, AProgramsBytesComeInOrderAcrossFullRings) {
    const std::string data = numbered(300000);
    exec_writer w(data);
    ASSERT_EQ(w.open("; exec sleep 30"), 0);
    std::string got;
    // The foreground stops taking bytes until the ring is full (a dialog is open), then takes
    // some ring's worth of them in runs of every size, again and again.
    for (int round = 0; round < 6; ++round) {
        ASSERT_TRUE(eventually([] { return rx_ring.count.load() == RX_RING_SIZE - 1; }))
            << "round " << round << ": the ring holds " << rx_ring.count.load();
        size_t turn = 0, until = got.size() + 20000;
        while (got.size() < until)
            if (take_run(got, 1 + (turn++ * 677) % 3000) == 0 &&
                !eventually([] { return com_rx_ready(); }))
                break;
    }
    while (got.size() < data.size()) {
        if (take_run(got, 1 + got.size() % 4096) == 0 && !eventually([] { return com_rx_ready(); }))
            break;
    }
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, or not as sent";
}

TEST_F(DriverTest, AProgramsEndIsToldAfterEveryByteItWroteIsInTheRing) {
    // More than the ring and the pseudo-terminal hold: the program ends while much of what it
    // wrote has not been taken yet.
    const std::string data = numbered(120000);
    exec_writer w(data);
    ASSERT_EQ(w.open(""), 0);
    std::string got;
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() == RX_RING_SIZE - 1; }));
    for (;;) {
        bool ended = !carrier_present() || com_line_down();
        if (ended) {
            // Nothing more comes: the rest must be in the ring already.
            EXPECT_EQ(got.size() + rx_ring.count.load(), data.size());
            while (take_run(got, 4096) > 0) {
            }
            break;
        }
        if (take_run(got, 700) == 0 &&
            !eventually([] { return com_rx_ready() || !carrier_present(); }))
            break;
    }
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size()
                             << " bytes were in the ring when the end was told";
    ASSERT_TRUE(eventually([] { return com_line_down(); }));
    std::string lost;
    EXPECT_TRUE(com_take_line_lost(lost));
    EXPECT_FALSE(com_rx_ready());
}

}  // namespace
