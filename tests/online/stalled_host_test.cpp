// The online terminal against a host that does not read: typed and pasted text waits in a
// bounded queue while keys are still read, Esc empties it, and answers the host asks for give
// way to the user's keys.
#include <sys/eventfd.h>

#include <mutex>
#include <thread>

#include "online_fixture.h"
#include "platform/speaker.h"

namespace {

// A line that takes bytes only while its gate is open, and (when given one) says the same
// text again and again.
class gated_line : public line_device {
  public:
    explicit gated_line(std::string says = "") : says_(std::move(says)) {
        ev_ = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);  // never drained: always readable
    }
    ~gated_line() override { close(ev_); }
    int fd() const override { return says_.empty() ? -1 : ev_; }
    ssize_t read(uint8_t* b, size_t n) override {
        if (says_.empty()) return 0;
        size_t k = std::min(n, says_.size());
        std::memcpy(b, says_.data(), k);
        return ssize_t(k);
    }
    ssize_t write(const uint8_t* b, size_t n) override {
        if (!open) return 0;
        std::lock_guard<std::mutex> g(m);
        taken.append(reinterpret_cast<const char*>(b), n);
        return ssize_t(n);
    }
    bool dcd() override { return true; }
    void set_dtr_rts(bool, bool) override {}
    std::string describe() const override { return "GATED"; }

    std::string taken_so_far() {
        std::lock_guard<std::mutex> g(m);
        return taken;
    }
    std::atomic<bool> open{false};

  private:
    std::string says_;
    int ev_ = -1;
    std::mutex m;
    std::string taken;
};

class stalled_host_test : public online_test {
  protected:
    gated_line* line = nullptr;
    void use_line(std::string says = "") {
        auto l = std::make_unique<gated_line>(std::move(says));
        line = l.get();
        ASSERT_EQ(com_open_device(std::move(l)), 0);
    }
    // Runs the main loop until the keys are used up (or quit); a bounded number of passes.
    void run_keys() {
        for (int i = 0; i < 1000000 && !keys.keys.empty() && !quit_requested; ++i) main_tick(1);
    }
};

TEST_F(stalled_host_test, a_paste_beyond_the_ring_waits_and_alt_x_still_answers) {
    use_line();
    keys.push_keys(std::string(5000, 'p'));
    keys.push_ext(scan::ALT_X);
    keys.push_keys("y");
    run_keys();
    EXPECT_EQ(quit_requested, 1);
    const int in_ring = TX_RING_SIZE - 1 - TYPED_RING_RESERVE;
    EXPECT_EQ(tx_pending(), in_ring);
    EXPECT_EQ(typed_waiting(), size_t(5000 - in_ring));
    EXPECT_EQ(tx_room(), TYPED_RING_RESERVE);  // room kept for an XON or an answer
}

TEST_F(stalled_host_test, waiting_text_goes_out_whole_and_in_order_once_the_host_reads) {
    use_line();
    std::string text;
    for (int i = 0; i < 4000; ++i) text += char('!' + i % 90);
    keys.push_keys(text);
    run_keys();
    ASSERT_GT(typed_waiting(), 0u);
    line->open = true;
    eventually([] {
        main_tick(1);
        return !typed_waiting() && !tx_pending();
    });
    EXPECT_EQ(typed_waiting(), 0u);
    eventually([&] { return line->taken_so_far().size() >= text.size(); });
    EXPECT_EQ(line->taken_so_far(), text);
}

TEST_F(stalled_host_test, esc_while_text_waits_stops_the_paste_and_is_not_sent) {
    use_line();
    keys.push_keys(std::string(3000, 'p'));
    keys.push_keys("\x1b");
    run_keys();
    const int in_ring = TX_RING_SIZE - 1 - TYPED_RING_RESERVE;
    EXPECT_EQ(typed_waiting(), 0u);
    EXPECT_EQ(tx_pending(), in_ring);  // what the ring already held stays
    line->open = true;
    eventually([] { return !tx_pending(); });
    EXPECT_EQ(line->taken_so_far(), std::string(size_t(in_ring), 'p'));
    press(27);  // with nothing waiting, Esc is an ordinary key again
    eventually([&] { return line->taken_so_far().size() > size_t(in_ring); });
    EXPECT_EQ(line->taken_so_far().back(), '\x1b');
}

TEST_F(stalled_host_test, text_past_the_bound_is_dropped_with_a_bell) {
    speaker_recorder rec;
    speaker_install(&rec);
    use_line();
    size_t room = size_t(tx_room() - TYPED_RING_RESERVE);
    for (size_t i = 0; i < room + TYPED_QUEUE_MAX; ++i) press('q');
    EXPECT_EQ(typed_waiting(), TYPED_QUEUE_MAX);
    EXPECT_TRUE(rec.tones.empty());
    press('r');
    EXPECT_EQ(typed_waiting(), TYPED_QUEUE_MAX);
    EXPECT_EQ(rec.tones.size(), 1u);
    speaker_install(nullptr);
}

// A host that asks for the cursor position without end and never reads the answers: the
// question of Alt-X comes up at once on the program clock.
TEST_F(stalled_host_test, cursor_reports_to_a_deaf_host_give_way_to_alt_x) {
    use_line(std::string(400, ' ').replace(0, 0, "\033[6n\033[6n\033[6n\033[6n"));
    for (int i = 0; i < 5000 && tx_room() > 0; ++i) {
        main_tick(1);
        usleep(1000);
    }
    ASSERT_EQ(tx_room(), 0) << "the answers should have filled the ring";
    keys.push_ext(scan::ALT_X);
    keys.push_keys("y");
    int64_t start = clk.mono_ms();
    run_keys();
    EXPECT_EQ(quit_requested, 1);
    EXPECT_LT(clk.mono_ms() - start, 200);
}

}  // namespace
