// The driver against a far side that stops reading: draining gives up after the time the
// queued bytes need plus a second, and a full ring lets the layer above stop waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "config/settings.h"
#include "serial/driver.h"

namespace {

// Runs f aside and waits for it; false when it has not returned within the time (a hang fails
// the test instead of stopping the whole run; the thread is left behind).
template <class F>
bool returns_within(F f, int seconds) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([f, done] {
        f();
        done->set_value();
    }).detach();
    return ended.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

// A line whose far side never takes a byte.
class deaf_line : public line_device {
  public:
    int fd() const override { return -1; }
    ssize_t read(uint8_t*, size_t) override { return 0; }
    ssize_t write(const uint8_t*, size_t) override { return 0; }
    bool dcd() override { return true; }
    void set_dtr_rts(bool, bool) override {}
    std::string describe() const override { return "DEAF"; }
};

class StalledLine : public ::testing::Test {
  protected:
    void SetUp() override {
        settings = settings_t();
        com_port.current_speed = 115200;
        com_port.current_uart_speed = 115200;
        com_port.data_bits = 8;
        com_port.parity = 0;
        com_port.stop_bits = 1;
        com_port.format_index = 4;
        ASSERT_EQ(com_open_device(std::make_unique<deaf_line>()), 0);
    }
    void TearDown() override {
        line_seams.wait = nullptr;
        com_close();
    }
    void fill_ring() {
        int room = tx_room();
        for (int i = 0; i < room; ++i) com_putc('x');
        ASSERT_EQ(tx_pending(), TX_RING_SIZE - 1);
    }
};

TEST_F(StalledLine, DrainGivesUpAndDropsWhatIsQueued) {
    fill_ring();
    // Run the drain aside so that a drain that never ends fails the test instead of hanging it.
    ASSERT_TRUE(returns_within([] { com_drain_tx(); }, 60))
        << "com_drain_tx did not return on a line that takes nothing";
    EXPECT_EQ(tx_pending(), 0);
    com_putc('y');  // the ring is usable again
    EXPECT_EQ(tx_pending(), 1);
}

TEST_F(StalledLine, AFullRingAsksTheLayerAboveAndGivesUpTheByteWhenTold) {
    fill_ring();
    static std::atomic<int> asked{0};
    asked = 0;
    line_seams.wait = [] {
        ++asked;
        return true;
    };
    ASSERT_TRUE(returns_within([] { com_putc('z'); }, 60));
    EXPECT_GE(asked.load(), 1);
    EXPECT_EQ(tx_pending(), TX_RING_SIZE - 1);  // 'z' was given up, nothing overwritten
    EXPECT_EQ(tx_room(), 0);
}

TEST(DrainLimit, TheBytesTimeAtTheLineSpeedPlusASecond) {
    struct {
        int queued;
        int32_t speed;
        int ms;
    } cases[] = {
        {0, 2400, 1000},   {1279, 1200, 11658}, {1279, 115200, 1111},
        {240, 2400, 2000}, {100, 0, 4333},      {100, -5, 4333},  // no speed: as 300
    };
    for (auto& c : cases)
        EXPECT_EQ(drain_limit_ms(c.queued, c.speed), c.ms) << c.queued << " at " << c.speed;
}

}  // namespace
