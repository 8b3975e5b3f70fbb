// The wake-ups between the line's I/O thread and the foreground: a foreground that sleeps with
// no timeout at all is woken by every byte that comes to an empty ring, and an I/O thread that
// stopped at a full ring reads again once the foreground has made room. A lost wake-up shows
// as a wait that never ends, so each test waits on its condition with a safety net only.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "config/settings.h"
#include "platform/events.h"
#include "serial/driver.h"
#include "support/eventually.h"

namespace {

class LineWakeup : public ::testing::Test {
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
        ASSERT_EQ(com_open_device(make_peer_line(peer)), 0);
    }
    void TearDown() override {
        com_close();
        if (peer >= 0) close(peer);
    }
    int peer = -1;
};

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
TEST_F(LineWakeup, AWaitWithNoTimeoutEndsForEveryByteThatComesToAnEmptyRing) {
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
TEST_F(LineWakeup, AFullRingIsFilledAgainOnceTheForegroundHasMadeRoom) {
    const std::string data = numbered(4 * RX_RING_SIZE);
    std::thread far_side([&] { send_all(peer, data, 0, data.size()); });
    std::string got;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(eventually([] { return rx_ring.count.load() == RX_RING_SIZE - 1; }))
            << "round " << round << ": the ring holds " << rx_ring.count.load();
        // Room for a big piece, taken in runs as the main loop takes them.
        while (rx_ring.count.load() > RX_RING_SIZE / 3) take_run(got, 1024);
    }
    // The rest, taken as it comes.
    while (got.size() < data.size()) {
        if (take_run(got, 4096) == 0 && !eventually([] { return com_rx_ready(); })) break;
    }
    far_side.join();
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, or not as sent";
}

}  // namespace
