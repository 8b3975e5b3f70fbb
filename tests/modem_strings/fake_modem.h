// An in-process Hayes-style modem on the test clock, and the fixture the modem tests share.
//
// Timing: the driver's I/O thread runs in real time while the foreground's waits only move
// virtual time. settled_clock makes the two agree: before virtual time moves, it waits (in
// real time) until the I/O thread has handed every queued byte to the modem, the modem's
// answers have reached the receive ring and the carrier the driver reports is the modem's.
// A byte is therefore stamped with exactly the virtual time at which the foreground queued it.
#pragma once
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "core/online.h"
#include "core/setup.h"
#include "screen/results.h"
#include "core/startup.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "serial/driver.h"
#include "serial/modem.h"

struct sent_byte {
    uint8_t b;
    int64_t ms;  // virtual time it reached the modem
};

class fake_hayes : public line_device {
  public:
    explicit fake_hayes(vx_clock& c) : clock_(c) { efd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~fake_hayes() override { close(efd_); }

    int fd() const override { return efd_; }
    ssize_t read(uint8_t* buf, size_t n) override {
        std::lock_guard<std::mutex> l(mu_);
        size_t k = 0;
        while (k < n && !to_host_.empty()) {
            buf[k++] = to_host_.front();
            to_host_.pop_front();
        }
        delivered_ += k;
        if (to_host_.empty()) drain_efd();
        return ssize_t(k);
    }
    ssize_t write(const uint8_t* buf, size_t n) override {
        std::lock_guard<std::mutex> l(mu_);
        int64_t now = clock_.mono_ms();
        for (size_t i = 0; i < n; ++i) take(buf[i], now);
        return ssize_t(n);
    }
    bool dcd() override { return online_.load(); }
    bool has_modem() const override { return modem_here; }
    bool modem_here = true;  // false: the line of a program or a host, with no modem on it
    void set_dtr_rts(bool dtr, bool) override {
        std::lock_guard<std::mutex> l(mu_);
        dtr_events_.push_back({dtr, clock_.mono_ms()});
        if (!dtr && online_) set_online_locked(false);
    }
    std::string describe() const override { return "FAKE"; }

    // Test side.
    void answer(const std::string& s) {  // bytes the modem sends to the program
        std::lock_guard<std::mutex> l(mu_);
        for (char c : s) to_host_.push_back(uint8_t(c));
        signal_efd();
    }
    void set_online(bool on) {
        std::lock_guard<std::mutex> l(mu_);
        set_online_locked(on);
    }
    bool online() const { return online_.load(); }
    // Everything the modem has is in the program's receive ring.
    bool delivered_all() {
        std::lock_guard<std::mutex> l(mu_);
        return to_host_.empty() && rx_ring.head.load() == uint16_t(delivered_ % RX_RING_SIZE);
    }
    std::vector<sent_byte> sent() {
        std::lock_guard<std::mutex> l(mu_);
        return sent_;
    }
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> l(mu_);
        return commands_;
    }
    int escapes() {
        std::lock_guard<std::mutex> l(mu_);
        return escapes_;
    }
    struct dtr_event {
        bool on;
        int64_t ms;
    };
    std::vector<dtr_event> dtr_events() {
        std::lock_guard<std::mutex> l(mu_);
        return dtr_events_;
    }

    static constexpr int64_t GUARD_MS = 900;  // escape guard time the modem insists on

  private:
    void take(uint8_t b, int64_t now) {
        sent_.push_back({b, now});
        // "+++" is an escape only with silence before the first '+' and after the last one;
        // the silence after is known when the next byte comes.
        if (plus_ == 3) {
            if (now - last_ms_ >= GUARD_MS) {
                ++escapes_;
                command_mode_ = true;
                line_.clear();
                reply("\r\nOK\r\n");
            }
            plus_ = 0;
        }
        if (b == '+' && online_ && !command_mode_ &&
            (plus_ > 0 ? now - last_ms_ < GUARD_MS : now - last_ms_ >= GUARD_MS))
            ++plus_;
        else
            plus_ = 0;
        last_ms_ = now;
        if (online_ && !command_mode_) return;  // data for the far end
        if (b != 13) {
            if (b >= 32) line_ += char(b);
            return;
        }
        std::string cmd = line_;
        line_.clear();
        if (cmd.size() < 2 || (cmd[0] != 'A' && cmd[0] != 'a')) return;
        commands_.push_back(cmd);
        if (cmd.find('H') != std::string::npos && online_) set_online_locked(false);
        if (cmd.find('O', 2) == 2 && online_) command_mode_ = false;  // ATO: back online
        reply("\r\nOK\r\n");
    }
    void reply(const char* s) {
        for (const char* p = s; *p; ++p) to_host_.push_back(uint8_t(*p));
        signal_efd();
    }
    void set_online_locked(bool on) {
        online_ = on;
        command_mode_ = !on;
        signal_efd();  // wake the I/O thread so it looks at the carrier
    }
    void signal_efd() {
        uint64_t one = 1;
        ssize_t r = ::write(efd_, &one, sizeof one);
        (void)r;
    }
    void drain_efd() {
        uint64_t v;
        ssize_t r = ::read(efd_, &v, sizeof v);
        (void)r;
    }

    vx_clock& clock_;
    int efd_;
    std::mutex mu_;
    std::deque<uint8_t> to_host_;
    size_t delivered_ = 0;
    std::vector<sent_byte> sent_;
    std::vector<dtr_event> dtr_events_;
    std::vector<std::string> commands_;
    std::string line_;
    std::atomic<bool> online_{false};
    bool command_mode_ = true;
    int plus_ = 0;
    int64_t last_ms_ = -100000;
    int escapes_ = 0;
};

// A test clock that lets the I/O thread catch up before virtual time moves on.
class settled_clock : public test_clock {
  public:
    fake_hayes* modem = nullptr;
    void sleep_ms(int ms) override {
        settle();
        test_clock::sleep_ms(ms);
    }
    void settle() {
        if (!modem || !com_is_open()) return;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (tx_pending() != 0 || !modem->delivered_all() ||
               carrier_present() != modem->online()) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the line did not settle";
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
};

// Keys for dialogs; when they run out it answers Esc (so a faulty dialog ends the test
// instead of hanging it) and counts that. It keeps a copy of the screen as it was at each
// key a dialog asked for.
class scripted_keys : public headless_frontend {
  public:
    bool read_key(key_string& out) override {
        screens.emplace_back(video_mem, video_mem + SCREEN_BYTES);
        if (headless_frontend::read_key(out)) return true;
        ++ran_dry;
        out = make_key(27);
        return true;
    }
    bool key_waiting() override { return !keys.empty(); }
    std::vector<std::vector<uint8_t>> screens;
    int ran_dry = 0;
};

// Text of row r from column c, n cells (absolute), from video memory or a copy of it.
inline std::string screen_text(int c, int r, int n, const uint8_t* mem = video_mem) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(mem[video_offset(c + i, r)]);
    return s;
}
inline std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class modem_fixture : public ::testing::Test {
  protected:
    settled_clock clock;
    fake_hayes* modem = nullptr;
    scripted_keys keys;

    void SetUp() override {
        clock_install(&clock);
        frontend_install(&keys);
        settings = settings_t();
        screen_init();
        popup_reset();
        current_window = {1, 1, 80, 24, 0, 7};
        window(1, 1, 80, 24);
        com_port.current_speed = com_port.current_uart_speed = com_port.link_speed = 2400;
        com_port.stop_bits = 1;
        com_port.data_bits = 8;
        com_port.parity = 0;
        com_port.format_index = 4;
        call_totals = {};
        auto dev = std::make_unique<fake_hayes>(clock);
        modem = dev.get();
        ASSERT_EQ(com_open_device(std::move(dev)), 0);
        clock.modem = modem;
        last_carrier = 0;
    }
    void TearDown() override {
        clock.modem = nullptr;
        com_close();
        line_seams = {};
        frontend_install(nullptr);
        clock_install(nullptr);
    }
    // The modem's answer, already in the receive ring when the program looks.
    void answer(const std::string& s) {
        modem->answer(s);
        clock.settle();
    }
    std::string sent_text() {
        std::string s;
        for (auto& b : modem->sent()) s += char(b.b);
        return s;
    }
};
