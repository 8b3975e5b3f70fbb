// End to end, in-process: the program starts on a serial port whose far end logs every byte
// with its arrival time, sends the initialisation string, and hangs up on Alt-Q; on a line
// with no modem (a program) it sends no modem strings and the program's greeting is shown.
//
// The clock runs five times faster than real time, so the modem's seconds pass quickly while
// the pauses still reach the far end as real gaps that it can measure.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "core/startup.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "serial/driver.h"
#include "serial/modem.h"
#include "support/pty_port.h"

namespace {

constexpr int SCALE = 5;

// Five times faster than real time, so the modem's pauses show as real but short gaps.
struct fast_clock : scaled_clock {
    fast_clock() : scaled_clock(SCALE) {}
};

struct logged_byte {
    double at;  // seconds since the epoch, real time
    int b;
};

double now_epoch() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

// A modem that only listens, on the far side of a pseudo-terminal that the program opens as
// its serial port: every byte that arrives is logged with its arrival time.
class listening_modem {
  public:
    listening_modem() {
        if (!port_.path.empty()) reader_ = std::thread([this] { run(); });
    }
    ~listening_modem() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    const std::string& path() const { return port_.path; }
    // Waits (really) until n bytes have arrived; the log as it is then.
    std::vector<logged_byte> wait_for_bytes(size_t n) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            {
                std::lock_guard<std::mutex> g(mu_);
                if (log_.size() >= n) return log_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> g(mu_);
        return log_;
    }

  private:
    void run() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            uint8_t b[256];
            ssize_t n = read(master_, b, sizeof b);
            double at = now_epoch();
            std::lock_guard<std::mutex> g(mu_);
            for (ssize_t i = 0; i < n; ++i) log_.push_back({at, b[i]});
        }
    }
    pty_port port_;
    int master_ = port_.master;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<logged_byte> log_;
};

std::string text_of(const std::vector<logged_byte>& v, size_t from, size_t n) {
    std::string s;
    for (size_t i = from; i < from + n && i < v.size(); ++i) s += char(v[i].b);
    return s;
}

TEST(startup_e2e, InitialisesTheModemAndHangsUpOnAltQ) {
    char tmpl[] = "/tmp/vx-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    setenv("VXPATH", dir.c_str(), 1);
    listening_modem modem;
    ASSERT_FALSE(modem.path().empty());
    std::string line_arg = "--line=" + modem.path();
    std::vector<char*> argv = {const_cast<char*>("vxcomm"), line_arg.data()};

    headless_frontend hf;
    fast_clock fc;
    frontend_install(&hf);
    clock_install(&fc);
    settings = settings_t();
    ASSERT_EQ(program_startup(int(argv.size()), argv.data()), 0);
    open_directory_flag = 0;  // no phone directory at start: only the modem strings go out

    const std::string mi = "AT V1 Q0 E0 X1 S0=0 S2=43\r";
    auto got = modem.wait_for_bytes(mi.size());
    EXPECT_EQ(text_of(got, 0, got.size()), mi);

    double pressed = now_epoch();
    hf.push_ext(scan::ALT_Q);
    main_tick(1);  // the hang-up runs inside the key's handling
    const std::string hu = "+++ATH\r";
    got = modem.wait_for_bytes(mi.size() * 2 + hu.size());
    program_shutdown();
    frontend_install(nullptr);
    clock_install(nullptr);
    unsetenv("VXPATH");
    line_override.clear();

    ASSERT_EQ(got.size(), mi.size() * 2 + hu.size());
    EXPECT_EQ(text_of(got, mi.size(), hu.size()), hu);
    EXPECT_EQ(text_of(got, mi.size() + hu.size(), mi.size()), mi);
    // The guard times around "+++" reach the wire: TL (1000 ms) on the program's clock is
    // TL / SCALE of real time. Only lower bounds, and with room, since a loaded machine can
    // only stretch the waits (or bunch bytes the far end reads late).
    double tl = settings.TL / 1000.0 / SCALE;
    const logged_byte& first_plus = got[mi.size()];
    const logged_byte& last_plus = got[mi.size() + 2];
    const logged_byte& a = got[mi.size() + 3];
    EXPECT_GE(first_plus.at - pressed, tl * 0.5);
    EXPECT_GE(a.at - last_plus.at, tl * 0.5);
    // After the hang-up string: its 600 ms, then a second before the initialisation string.
    EXPECT_GE(got[mi.size() + hu.size()].at - got[mi.size() + hu.size() - 1].at, 1.6 / SCALE * 0.5);
    std::filesystem::remove_all(dir);
}

std::string whole_screen() {
    std::string s;
    for (int r = 1; r <= 24; ++r) {
        for (int c = 1; c <= 80; ++c) s += char(video_mem[video_offset(c, r)]);
        s += '\n';
    }
    return s;
}

// Runs the main loop (really, bounded) until the screen shows text.
bool run_until_shown(const std::string& text) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        if (!main_tick(1)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (whole_screen().find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(startup_e2e, AProgramOnTheLineGetsNoModemStringsAndItsGreetingIsShown) {
    char tmpl[] = "/tmp/vx-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    setenv("VXPATH", dir.c_str(), 1);
    // The first line the program reads is what the line typed at it: the initialisation
    // string, if one was sent, or else the user's "hi".
    std::string line_arg =
        "--line=EXEC:echo greet-$((6*7)); IFS= read -r l; echo \"got:$l\"; exec sleep 30";
    std::vector<char*> argv = {const_cast<char*>("vxcomm"), line_arg.data()};
    headless_frontend hf;
    fast_clock fc;
    frontend_install(&hf);
    clock_install(&fc);
    settings = settings_t();
    ASSERT_FALSE(settings.MI.empty());
    ASSERT_EQ(program_startup(int(argv.size()), argv.data()), 0);
    open_directory_flag = 0;  // no phone directory at start: straight to the terminal
    EXPECT_TRUE(run_until_shown("greet-42")) << whole_screen();
    hf.push_keys("hi\r");
    EXPECT_TRUE(run_until_shown("got:")) << whole_screen();
    std::string shown = whole_screen();
    program_shutdown();
    frontend_install(nullptr);
    clock_install(nullptr);
    unsetenv("VXPATH");
    line_override.clear();
    EXPECT_NE(shown.find("got:hi"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("AT V1"), std::string::npos) << shown;
    std::filesystem::remove_all(dir);
}

}  // namespace
