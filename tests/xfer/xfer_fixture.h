// Shared pieces of the transfer tests: a scratch directory, test files, the transfer window
// and line set-up against an EXEC peer or an in-process socket peer.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "serial/driver.h"
#include "serial/timing.h"
#include "xfer/sendlist.h"
#include "xfer/xfer.h"

inline std::vector<uint8_t> pattern_bytes(size_t n, unsigned seed = 1) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        v[i] = uint8_t(x >> 16);
    }
    return v;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The received file is the sent one followed only by SUB padding up to a whole block.
inline ::testing::AssertionResult same_up_to_sub(const std::vector<uint8_t>& sent,
                                                 const std::vector<uint8_t>& got, size_t block) {
    if (got.size() < sent.size())
        return ::testing::AssertionFailure() << "short: " << got.size() << " < " << sent.size();
    for (size_t i = 0; i < sent.size(); ++i)
        if (got[i] != sent[i]) return ::testing::AssertionFailure() << "differs at " << i;
    for (size_t i = sent.size(); i < got.size(); ++i)
        if (got[i] != SUB) return ::testing::AssertionFailure() << "non-SUB pad at " << i;
    size_t whole = sent.empty() ? block : (sent.size() + block - 1) / block * block;
    if (got.size() > whole)
        return ::testing::AssertionFailure() << "too long: " << got.size() << " > " << whole;
    return ::testing::AssertionSuccess();
}

// The name a file sent under `name` gets on the far side: Telink and 1k Telink (letters A and
// B) carry a Modem7 name, a DOS name in upper case; the other protocols keep it.
inline std::string name_as_received(char letter, std::string name) {
    if (letter == 'A' || letter == 'B')
        for (char& c : name) c = char(std::toupper(uint8_t(c)));
    return name;
}

inline std::string screen_text() {
    std::string s;
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) s += char(cell_read(c, r).ch);
        s += '\n';
    }
    return s;
}

// Prompts a transfer waits at until a key comes. A test that planned no answer to one would
// wait for ever; the key sources answer it with 'n' (stop) and count it, so the transfer ends
// and the test reports the prompt instead of hanging.
inline bool unplanned_prompt_shown() {
    std::string s = screen_text();
    return s.find("Continue? y/n") != std::string::npos ||
           s.find("Carrier Loss") != std::string::npos;
}

// The keys a test pushes, and 'n' for a prompt it did not plan.
class fixture_keys : public headless_frontend {
  public:
    int unplanned = 0;
    bool key_waiting() override {
        return headless_frontend::key_waiting() || unplanned_prompt_shown();
    }
    bool read_key(key_string& out) override {
        if (headless_frontend::read_key(out)) return true;
        if (!unplanned_prompt_shown()) return false;
        ++unplanned;
        out = make_key('n');
        return true;
    }
};

struct xfer_env : ::testing::Test {
    std::string dir;
    fixture_keys keys;

    void SetUp() override {
        char tmpl[] = "/tmp/vxxferXXXXXX";
        dir = mkdtemp(tmpl);
        frontend_install(&keys);
        screen_init();
        settings.DM = "FAST";
        settings.FC = "FALSE";
        settings.MX = 8;
        com_port.link_speed = 115200;
        com_port.current_speed = 115200;
        com_port.current_uart_speed = 115200;
        popup_reset();
    }
    void TearDown() override {
        EXPECT_EQ(keys.unplanned, 0) << "the transfer stopped at a prompt the test did not plan";
        com_close();
        send_list_free();
        frontend_install(nullptr);
        std::string cmd = "rm -rf " + dir;
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }
    // Waits (real time, bounded) for the far program to end after the transfer.
    void wait_peer_gone(int ms = 5000) {
        for (int i = 0; i < ms / 10 && carrier_present(); ++i) usleep(10000);
    }
    bool open_exec(const std::string& cmd) {
        std::string why;
        auto dev = open_exec_device(cmd, why);
        if (!dev) return false;
        return com_open_device(std::move(dev)) == 0;
    }
    std::string shown;
    // Receives into path with the protocol; keeps the window's last picture in shown.
    void receive_file(char protocol, const std::string& path) {
        xfer_select_protocol(protocol);
        popup_open(14, 1, 67, 14, "Receive");
        xfer_receive(path.c_str());
        shown = screen_text();
        popup_close();
    }
    std::string peer_program() const { return std::string(VX_BUILD_DIR) + "/xfer_peer"; }
    void send_files_from(char protocol, const std::string& from, const std::string& name) {
        xfer_select_protocol(protocol);
        send_list_free();
        send_list.prefix = (from + "/").c_str();
        send_list_append(name.c_str());
        popup_open(14, 4, 67, 17, "Transmit");
        xfer_send_batch();
        shown = screen_text();
        popup_close();
    }
    void send_files(char protocol, const std::vector<std::string>& names) {
        xfer_select_protocol(protocol);
        send_list_free();
        send_list.prefix = (dir + "/").c_str();
        for (auto& n : names) send_list_append(n.c_str());
        popup_open(14, 4, 67, 17, "Transmit");
        xfer_send_batch();
        popup_close();
    }
};

using fast_clock = scaled_clock;  // ten seconds pass in a fraction of one

// A key source that answers the continue prompt once it is on the screen (a key pushed
// earlier would be discarded by the prompt's flush).
class prompt_keys : public headless_frontend {
  public:
    std::string prompt = "Continue? y/n";
    char answer = 0;
    std::string prompt2;  // a second prompt and its answer
    char answer2 = 0;
    // After this many answers the continue prompt gets 'n', as from a user who gives up on a
    // far side that went silent (0: never).
    int patience = 0;
    // Tests push keys from their peer thread while the transfer reads them.
    void push_key(const key_string& k) {
        std::lock_guard<std::mutex> g(keys_lock_);
        headless_frontend::push_key(k);
    }
    bool key_waiting() override { return queued_key() || due() || unplanned_prompt_shown(); }
    bool read_key(key_string& out) override {
        {
            std::lock_guard<std::mutex> g(keys_lock_);
            if (headless_frontend::read_key(out)) return true;
        }
        if (!due()) {
            if (!unplanned_prompt_shown()) return false;
            ++unplanned;
            out = make_key('n');
            return true;
        }
        char a = answer2 && visible(prompt2) ? answer2 : answer;
        if (patience && answers_given >= patience && visible("Continue? y/n")) a = 'n';
        out = make_key(uint8_t(a));
        answers_given++;
        return true;
    }
    int answers_given = 0;
    int unplanned = 0;  // prompts answered 'n' because the test planned no answer

  private:
    std::mutex keys_lock_;
    bool queued_key() {
        std::lock_guard<std::mutex> g(keys_lock_);
        return headless_frontend::key_waiting();
    }
    static bool visible(const std::string& t) {
        return !t.empty() && screen_text().find(t) != std::string::npos;
    }
    bool due() { return (answer && visible(prompt)) || (answer2 && visible(prompt2)); }
};

// Raw access to the far end of an in-process line. The script that plays the far end runs in
// its own thread (run()); it tells a paced_clock when it waits for our bytes.
struct raw_peer {
    int fd = -1;
    // True while no script runs or the script waits in a read for our bytes.
    std::atomic<bool> waiting{true};
    std::thread run(std::function<void()> script) {
        waiting = false;  // from now until the script first waits, time stands still
        return std::thread([this, script = std::move(script)] {
            script();
            waiting = true;
        });
    }
    // Nothing is on its way in either direction and the script waits for us.
    bool idle() const {
        if (gone) return true;
        if (!waiting || fd < 0) return false;
        int in = 0, out = 0;
        if (ioctl(fd, FIONREAD, &in) != 0 || ioctl(fd, TIOCOUTQ, &out) != 0) return true;
        return in == 0 && out == 0;
    }
    // The line drops: the far end hangs up (the descriptor is closed by the fixture).
    void hang_up() {
        gone = true;
        shutdown(fd, SHUT_RDWR);
    }
    std::atomic<bool> gone{false};
    bool wait_readable(int ms) {
        waiting = true;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, ms);
        waiting = false;
        return r > 0;
    }
    // Reads exactly n bytes within ms of real time; false on timeout or a closed line.
    bool read_exact(uint8_t* buf, size_t n, int ms = 5000) {
        size_t got = 0;
        while (got < n) {
            if (!wait_readable(ms)) return false;
            ssize_t r = ::read(fd, buf + got, n - got);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    int read_byte(int ms = 5000) {
        uint8_t b;
        return read_exact(&b, 1, ms) ? b : -1;
    }
    // The start request: the sender keeps one that is waiting when it begins.
    void start(uint8_t c) { put(c); }
    void put(uint8_t c) {
        if (::write(fd, &c, 1) != 1) {
        }
    }
    void put(const std::vector<uint8_t>& v) {
        if (::write(fd, v.data(), v.size()) != ssize_t(v.size())) {
        }
    }
    // Waits until clk (the transfer's clock) has run ms with nothing coming from our side:
    // true then, false as soon as a byte is there. On a paced_clock this is the sender's own
    // time: it has waited ms without sending, however slowly the machine runs the test.
    bool silent_for(vx_clock& clk, int ms) {
        int64_t t0 = clk.mono_ms();
        waiting = true;
        bool quiet = true;
        for (int real = 0; real < 30000 && clk.mono_ms() - t0 < ms; real += 5) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                quiet = false;
                break;
            }
        }
        waiting = false;
        return quiet;
    }
    void drain_input(int ms) {
        uint8_t b[256];
        while (wait_readable(ms) && ::read(fd, b, sizeof b) > 0) {
        }
    }
};

// The clock of the scripted tests: factor times faster than real time, but time passes only
// while the scripted far end waits for our bytes with nothing on its way in either direction.
// A script the machine's load holds back then costs no protocol time, so no timeout passes
// while an answer is on its way: the tests do not depend on how fast the machine runs them.
// A far end busy for more than two real seconds no longer holds the clock (nothing waits for
// ever on a script that is stuck).
class paced_clock : public vx_clock {
  public:
    paced_clock(int factor, const raw_peer& peer) : factor_(factor), peer_(peer) {}
    int64_t mono_ms() override { return now_us_ / 1000; }
    int64_t mono_us() override { return now_us_; }
    int32_t hundredths_of_day() override {
        return int32_t((12 * 360000 + now_us_ / 10000) % 8640000);
    }
    bool is_virtual() const override { return true; }
    void sleep_ms(int ms) override {
        if (ms <= 0) return;
        std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / factor_ + 1));
        auto now = std::chrono::steady_clock::now();
        if (peer_.idle() && tx_pending() == 0) {
            held_ = false;
        } else if (!held_) {
            held_ = true;
            held_since_ = now;
        }
        if (!held_ || now - held_since_ > std::chrono::seconds(2)) now_us_ += int64_t(ms) * 1000;
    }

  private:
    int factor_;
    const raw_peer& peer_;
    std::atomic<int64_t> now_us_{0};
    bool held_ = false;
    std::chrono::steady_clock::time_point held_since_;
};

inline uint16_t test_crc16(const uint8_t* d, size_t n) {
    uint16_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= uint16_t(d[i] << 8);
        for (int k = 0; k < 8; ++k) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
    }
    return c;
}

// The 32-bit check as the old program ran it: shift right, data in at bit 31, four zero
// bytes at the end, no final XOR; all_ones starts both registers at FFFFh.
inline uint32_t test_crc32(const uint8_t* d, size_t n, bool all_ones) {
    uint32_t r = all_ones ? 0xFFFFFFFFu : 0;
    auto step = [&](uint8_t byte) {
        for (int k = 0; k < 8; ++k) {
            bool out = r & 1;
            r = (r >> 1) | (uint32_t((byte >> k) & 1) << 31);
            if (out) r ^= 0xEDB88320u;
        }
    };
    for (size_t i = 0; i < n; ++i) step(d[i]);
    for (int i = 0; i < 4; ++i) step(0);
    return r;
}

// Test names for the batch protocols, by their protocol letters.
inline std::string batch_protocol_name(const ::testing::TestParamInfo<char>& info) {
    switch (info.param) {
        case 'G':
            return "YmodemBatch";
        case 'A':
            return "Telink";
        case 'B':
            return "Telink1k";
        case 'I':
            return "SEAlink";
        default:
            return "MegaLink";
    }
}
