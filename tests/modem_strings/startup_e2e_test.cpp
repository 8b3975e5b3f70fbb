// End to end, in-process: the program starts on an EXEC: line whose far end logs every byte
// with its arrival time, sends the initialisation string, and hangs up on Alt-Q.
//
// The clock runs five times faster than real time, so the modem's seconds pass quickly while
// the pauses still reach the far end as real gaps that it can measure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "core/startup.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "serial/driver.h"
#include "serial/modem.h"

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

std::vector<logged_byte> read_log(const std::string& path) {
    std::vector<logged_byte> v;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        logged_byte x{};
        if (ls >> x.at >> x.b) v.push_back(x);
    }
    return v;
}

// Waits (really) until the far end has logged n bytes; the log as it is then.
std::vector<logged_byte> wait_for_bytes(const std::string& path, size_t n) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<logged_byte> v;
    while ((v = read_log(path)).size() < n && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return v;
}

std::string text_of(const std::vector<logged_byte>& v, size_t from, size_t n) {
    std::string s;
    for (size_t i = from; i < from + n && i < v.size(); ++i) s += char(v[i].b);
    return s;
}

double now_epoch() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

TEST(startup_e2e, InitialisesTheModemAndHangsUpOnAltQ) {
    char tmpl[] = "/tmp/vx-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string log = dir + "/received.log";
    setenv("VXPATH", dir.c_str(), 1);
    std::string line_arg = "--line=EXEC:exec bash " + std::string(VX_SOURCE_DIR) +
                           "/tests/modem_strings/logging_modem.sh " + log;
    std::vector<char*> argv = {const_cast<char*>("vxcomm"), line_arg.data()};

    headless_frontend hf;
    fast_clock fc;
    frontend_install(&hf);
    clock_install(&fc);
    settings = settings_t();
    ASSERT_EQ(program_startup(int(argv.size()), argv.data()), 0);
    open_directory_flag = 0;  // no phone directory at start: only the modem strings go out

    const std::string mi = "AT V1 Q0 E0 X1 S0=0 S2=43\r";
    auto got = wait_for_bytes(log, mi.size());
    EXPECT_EQ(text_of(got, 0, got.size()), mi);

    double pressed = now_epoch();
    hf.push_ext(scan::ALT_Q);
    main_tick(1);  // the hang-up runs inside the key's handling
    const std::string hu = "+++ATH\r";
    got = wait_for_bytes(log, mi.size() * 2 + hu.size());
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

}  // namespace
