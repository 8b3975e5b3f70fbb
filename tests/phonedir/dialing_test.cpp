// The dialing engine: dial strings with their indicator characters, the entry-number text of
// Auto Dial, the waits of call progress and redial on the test clock, and the books of a
// call (log lines, the entry's totals) across midnight.
#include "phonedir/dialing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "capture/log.h"
#include "config/settings.h"
#include "dos/test_util.h"
#include "modem_strings/fake_modem.h"
#include "phonedir/dirfile.h"
#include "screen/terminal.h"

namespace {

struct dial_case {
    const char* number;
    const char* prefix;  // characters the caller collected (Auto Dial)
    const char* suffix;
    const char* want;
};

class DialString : public ::testing::TestWithParam<dial_case> {
  protected:
    void SetUp() override {
        settings = settings_t();
        settings.PF = "9,";
        settings.Pbang = "*70,";
        settings.Pplus = "1";
        settings.Pstar = "~~";
    }
};

TEST_P(DialString, IsPrefixIndicatorsNumberSuffixes) {
    const dial_case& c = GetParam();
    build_dial_string(c.number, c.prefix, c.suffix);
    EXPECT_EQ(current_call.dial_string.view(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Indicators, DialString,
    ::testing::Values(
        dial_case{"555-1234", "", "", "ATDT555-1234|"},
        // The documented example: a leading '-' and a trailing '!', a '-' inside stays.
        dial_case{"-555-123!", "", "", "ATDT9,555-123*70,|"},
        // Two at each end, in their order; a third stays part of the number.
        dial_case{"+-555!-", "", "", "ATDT19,555*70,9,|"},
        dial_case{"--+555", "", "", "ATDT9,9,+555|"},
        // Characters the caller collected go before the number's own prefixes and after
        // its own suffixes.
        dial_case{"-555", "+", "!", "ATDT19,555*70,|"},
        dial_case{"555", "", "-!", "ATDT5559,*70,|"},
        // Pause codes in an indicator string pass through for modem_send.
        dial_case{"*555", "", "", "ATDT~~555|"}, dial_case{"", "", "", "ATDT|"},
        dial_case{"-", "", "", "ATDT9,|"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DialStringLimit, ALongExpansionIsCutAt81Characters) {
    settings = settings_t();
    std::string thirty(30, '7');
    settings.PF = thirty;
    settings.Pbang = thirty;
    build_dial_string("--12345678901234!!", "", "");
    std::string want = "ATDT" + thirty + thirty + "12345678901234" + thirty + thirty + "|";
    EXPECT_EQ(current_call.dial_string.view(), want.substr(0, DIAL_STRING_MAX));
    EXPECT_EQ(current_call.dial_string.size(), size_t(DIAL_STRING_MAX));
}

struct entry_text_case {
    const char* text;
    int number;
    const char* prefix;
    const char* suffix;
};

class EntryNumber : public ::testing::TestWithParam<entry_text_case> {};

TEST_P(EntryNumber, SplitsIndicatorsFromTheNumber) {
    const entry_text_case& c = GetParam();
    char p[3], s[3];
    EXPECT_EQ(split_entry_number(c.text, p, s), c.number);
    EXPECT_STREQ(p, c.prefix);
    EXPECT_STREQ(s, c.suffix);
}

INSTANTIATE_TEST_SUITE_P(
    AutoDial, EntryNumber,
    ::testing::Values(entry_text_case{"7", 7, "", ""}, entry_text_case{"12-", 12, "", "-"},
                      entry_text_case{"+*12!-", 12, "+*", "!-"}, entry_text_case{"-", 0, "", "-"},
                      entry_text_case{"1234", 1234, "", ""}, entry_text_case{"!!!3", 0, "!!", ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ResultCodes, ConnectAndFailureSetsFollowTheTable) {
    for (int r : {1, 5, 9, 10, 13, 14, 15, 16, 17, 18}) EXPECT_TRUE(result_is_connect(r)) << r;
    for (int r : {3, 4, 6, 7, 8, 12}) EXPECT_TRUE(result_is_failure(r)) << r;
    for (int r : {0, 2, 11, RESULT_EMPTY, RESULT_NONE}) {
        EXPECT_FALSE(result_is_connect(r)) << r;
        EXPECT_FALSE(result_is_failure(r)) << r;
    }
}

// A front end that lets the test act at moments of virtual time: on every look at the
// keyboard it calls the test's hook, which may hand over a key or make the modem answer.
class timeline_keys : public headless_frontend {
  public:
    std::function<void()> on_look;
    bool read_key(key_string& out) override {
        if (on_look) on_look();
        return headless_frontend::read_key(out);
    }
};

bool window_shows(const char* text) {
    std::string all(reinterpret_cast<const char*>(video_mem), SCREEN_BYTES);
    std::string chars;
    for (size_t i = 0; i < all.size(); i += 2) chars += all[i];
    return chars.find(text) != std::string::npos;
}

class DialWaits : public ::testing::Test {
  protected:
    settled_clock clock;
    fake_hayes* modem = nullptr;
    timeline_keys keys;
    temp_dir tmp;

    void SetUp() override {
        clock_install(&clock);
        frontend_install(&keys);
        settings = settings_t();
        settings.DP = tmp.path;
        settings.LO = tmp.path;
        screen_init();
        popup_reset();
        window(1, 1, 80, 24);
        com_port.current_speed = com_port.current_uart_speed = com_port.link_speed = 2400;
        com_port.stop_bits = 1;
        com_port.data_bits = 8;
        com_port.parity = 0;
        auto dev = std::make_unique<fake_hayes>(clock);
        modem = dev.get();
        ASSERT_EQ(com_open_device(std::move(dev)), 0);
        clock.modem = modem;
        call_connected = 0;
        skip_disconnect = 0;
        connection_name = "Test Board";
        call_script = "";
        current_call = current_call_t();
        dir_state = dir_state_t();
    }
    void TearDown() override {
        keys.on_look = nullptr;
        clock.modem = nullptr;
        com_close();
        line_seams = {};
        log_end();
        frontend_install(nullptr);
        clock_install(nullptr);
    }
    int dials() {
        int n = 0;
        for (const std::string& c : modem->commands()) n += c.rfind("ATDT", 0) == 0;
        return n;
    }
    void answer(const char* text) {
        modem->answer(text);
        clock.settle();
    }
    // Virtual time at which the n-th (1-based) dial command began to reach the modem; -1.
    int64_t dial_time(int n) {
        std::vector<sent_byte> b = modem->sent();
        for (size_t i = 0; i + 4 <= b.size(); ++i)
            if (b[i].b == 'A' && b[i + 1].b == 'T' && b[i + 2].b == 'D' && b[i + 3].b == 'T' &&
                --n == 0)
                return b[i].ms;
        return -1;
    }
    std::string sent_text() {
        std::string t;
        for (const sent_byte& x : modem->sent()) t += char(x.b);
        return t;
    }
};

// Moments of the redial window, in virtual milliseconds (-1: never seen).
struct redial_moments {
    int64_t waiting = -1, countdown = -1, second_dial = -1;
};

struct redial_case {
    const char* name;
    int busy_after_ms;  // -1: the modem never answers
    int n_after_ms;     // N typed this long after "Waiting for CONNECT." (-1: none)
    int64_t countdown;  // from "Waiting" to "Countdown: 90 seconds."
};

class RedialTiming : public DialWaits, public ::testing::WithParamInterface<redial_case> {};

TEST_P(RedialTiming, WaitsThenCountsDownFromRt) {
    const redial_case& c = GetParam();
    settings.RT = 90;
    settings.CT = 60;
    current_call.dial_string = "ATDT555|";
    redial_moments m;
    bool busy_sent = false, n_sent = false;
    keys.on_look = [&] {
        int64_t now = clock.mono_ms();
        if (m.waiting < 0 && window_shows("Waiting for CONNECT.")) m.waiting = now;
        if (m.waiting < 0) return;
        if (c.busy_after_ms >= 0 && !busy_sent && now >= m.waiting + c.busy_after_ms) {
            busy_sent = true;
            answer("\r\nBUSY\r\n");
        }
        if (c.n_after_ms >= 0 && !n_sent && now >= m.waiting + c.n_after_ms) {
            n_sent = true;
            keys.push_keys("n");
        }
        if (m.countdown < 0 && window_shows("Countdown: 90 seconds.")) m.countdown = now;
        if (m.second_dial < 0 && dials() >= 2) {
            m.second_dial = now;
            keys.push_key(make_key(27));
        }
    };
    EXPECT_EQ(redial(), 0);
    ASSERT_GE(m.waiting, 0);
    ASSERT_GE(m.countdown, 0);
    ASSERT_GE(m.second_dial, 0);
    // Each second of the wait is a whole second of the clock; the loop's own polls may add a
    // few milliseconds to each.
    EXPECT_GE(m.countdown - m.waiting, c.countdown);
    EXPECT_LT(m.countdown - m.waiting, c.countdown + 1000);
    // Then the countdown of RT seconds runs out and the next attempt dials.
    int64_t second = dial_time(2);
    EXPECT_GE(second - m.countdown, 90000);
    EXPECT_LT(second - m.countdown, 91000);
    // Esc stopped the modem and closed the window.
    std::string t = sent_text();
    EXPECT_EQ(t.substr(t.size() - 2), "A\r");
    EXPECT_EQ(popup_stack.depth, 0);
    EXPECT_EQ(call_connected, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rt90Ct60, RedialTiming,
    ::testing::Values(
        // No answer at all: CT - 2 = 58 seconds of "Waiting", the first of them spent before
        // the first count, so the countdown shows 57 seconds after the wait began.
        redial_case{"no_answer", -1, -1, 57000},
        // BUSY after 10 seconds: 4 seconds' pause, then the countdown from RT.
        redial_case{"busy_after_10s", 10000, -1, 14000},
        // N before the countdown shows is ignored.
        redial_case{"n_before_countdown_is_ignored", -1, 5000, 57000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialWaits, NDuringTheCountdownDialsAgainAtOnce) {
    settings.RT = 90;
    settings.CT = 60;
    current_call.dial_string = "ATDT555|";
    int64_t countdown = -1, n_at = -1, second = -1;
    keys.on_look = [&] {
        int64_t now = clock.mono_ms();
        if (countdown < 0 && window_shows("Countdown: 80 seconds.")) {
            countdown = now;
            n_at = now;
            keys.push_keys("n");
        }
        if (second < 0 && dials() >= 2) {
            second = now;
            keys.push_key(make_key(27));
        }
    };
    EXPECT_EQ(redial(), 0);
    ASSERT_GE(second, 0);
    EXPECT_GE(dial_time(2), n_at);
    EXPECT_LT(dial_time(2) - n_at, 100);
}

TEST_F(DialWaits, CallProgressWaitsAtLeastFortyTimesTwentyPolls) {
    settings.CT = 10;  // below the lower bound of 40
    int64_t waiting = -1;
    keys.on_look = [&] {
        if (waiting < 0 && window_shows("Waiting for CONNECT.")) waiting = clock.mono_ms();
    };
    call_progress();
    int64_t ended = clock.mono_ms();
    ASSERT_GE(waiting, 0);
    EXPECT_GE(ended - waiting, 40 * 20 * 60);
    EXPECT_LT(ended - waiting, 40 * 20 * 60 + 1000);
    EXPECT_EQ(current_call.dial_connected, 0);
    EXPECT_EQ(current_call.busy, 0);
}

struct progress_case {
    const char* answer;
    int16_t connected, busy;
};
class CallProgressResult : public DialWaits, public ::testing::WithParamInterface<progress_case> {};

TEST_P(CallProgressResult, SetsTheFlagsOfTheAnswer) {
    const progress_case& c = GetParam();
    bool answered = false;
    keys.on_look = [&] {
        if (!answered && window_shows("Waiting for CONNECT.")) {
            answered = true;
            answer(c.answer);
        }
    };
    int64_t start = clock.mono_ms();
    call_progress();
    EXPECT_TRUE(answered);
    EXPECT_EQ(current_call.dial_connected, c.connected);
    EXPECT_EQ(current_call.busy, c.busy);
    EXPECT_LT(clock.mono_ms() - start, 20000) << "the answer ends the wait";
}

INSTANTIATE_TEST_SUITE_P(Answers, CallProgressResult,
                         ::testing::Values(progress_case{"\r\nCONNECT 2400\r\n", 1, 0},
                                           progress_case{"\r\nBUSY\r\n", 0, 1},
                                           progress_case{"\r\nNO CARRIER\r\n", 0, 1},
                                           progress_case{"\r\nNO ANSWER\r\n", 0, 0}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(DialWaits, EscInCallProgressStopsTheModem) {
    keys.on_look = [&] {
        if (window_shows("Waiting for CONNECT.") && keys.keys.empty()) keys.push_key(make_key(27));
    };
    int64_t start = clock.mono_ms();
    call_progress();
    EXPECT_LT(clock.mono_ms() - start, 5000);
    std::string t = sent_text();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t.substr(t.size() - 2), "A\r");
}

// The books of a call: a connection made at 23:59 and ended two and a half minutes later.
TEST_F(DialWaits, BooksOfACallAcrossMidnight) {
    settings.LG = "TRUE";
    date_override = 20261231;
    clock.day_base = (23 * 3600 + 59 * 60) * 100;
    log_begin();
    ASSERT_EQ(log_active, 1);
    ASSERT_EQ(dir_open(0), 0);
    for (int i = 0; i < 5; ++i) ASSERT_GT(dir_append_entry(), 0);
    dir_state.page.entry[4].name = "Entry Five";
    dir_state.page.entry[4].password = "hunter2";
    dir_state.page.entry[4].mark = DIR_MARK_ON;
    dir_state.page.entry[4].elapsed = 10;
    ASSERT_EQ(dir_write_page(0), 0);
    dir_close();

    dir_state.dialed_page = 0;
    dir_state.dialed_slot = 5;
    take_entry_into_call(dir_state.page.entry[4]);
    com_port.link_speed = 2400;
    current_call.dial_string = "ATDT555|";
    connect_bookkeeping();
    EXPECT_EQ(call_connected, 1);
    call_totals.sent = 4096;
    call_totals.received = 1000;
    clock.advance_ms(150000);
    date_override = 20270101;
    disconnect_bookkeeping();
    disconnect_bookkeeping();  // no call active any more: nothing
    EXPECT_EQ(call_connected, 0);
    log_end();

    std::string log;
    {
        std::ifstream f(tmp / "VX.LOG", std::ios::binary);
        log.assign(std::istreambuf_iterator<char>(f), {});
    }
    EXPECT_EQ(log,
              "\r\nLOG STARTED: 12-31-26\r\n\r\n"
              "12-31 23:59 CONNECT 2400 Entry Five" +
                  std::string(22, ' ') +
                  "ATDT555|\r\n"
                  " 1-01 24:01 DISCONNECT      2.30\r\n");
    ASSERT_EQ(dir_open(0), 0);
    const dir_entry& e = dir_state.page.entry[4];
    EXPECT_EQ(e.elapsed, 12u);  // 10 + 2 minutes, the seconds dropped
    EXPECT_EQ(e.uploaded, 4096u);
    EXPECT_EQ(e.downloaded, 1000u);
    EXPECT_EQ(e.mark, DIR_MARK_OFF);
    dir_close();
    date_override = 0;
}

TEST_F(DialWaits, SkipOnceKeepsTheCallActive) {
    settings.LG = "TRUE";
    log_begin();
    connect_bookkeeping();
    skip_disconnect = 1;
    disconnect_bookkeeping();
    EXPECT_EQ(call_connected, 1);
    EXPECT_EQ(skip_disconnect, 0);
    disconnect_bookkeeping();
    EXPECT_EQ(call_connected, 0);
    log_end();
    std::ifstream f(tmp / "VX.LOG", std::ios::binary);
    std::string log(std::istreambuf_iterator<char>(f), {});
    size_t first = log.find("DISCONNECT");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("DISCONNECT", first + 1), std::string::npos) << log;
}

}  // namespace

namespace {
std::string row_at(int row) {
    std::string s;
    for (int c = 1; c <= 40; ++c) s += char(cell_read(c, row).ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST(TimeFix, ReportShowsBothStartsAndTheTimeUsedSinceEach) {
    test_clock clk;
    clock_scope cs{&clk};
    clk.day_base = 10 * 360000;  // 10:00.00
    screen_init();
    window(1, 1, 80, 24);
    clrscr();
    call_start = " 9:45.00";
    time_fix_display(" 9:30.00");
    EXPECT_EQ(row_at(2), "            Time Fix   Session");
    EXPECT_EQ(row_at(3), "            --------   --------");
    EXPECT_EQ(row_at(4), "Starting :   9:30.00    9:45.00");
    EXPECT_EQ(row_at(5), "Current  :  10:00.00   10:00.00");
    EXPECT_EQ(row_at(6), "            --------   --------");
    EXPECT_EQ(row_at(7), "Used     :     30.00      15.00");
}
}  // namespace

namespace {
struct params_case {
    const char* name;
    const char* keys;
    int32_t speed;
    int16_t parity, data, stop;
};
class ChangeParameters : public DialWaits, public ::testing::WithParamInterface<params_case> {};

TEST_P(ChangeParameters, SetsTheCallsLineFormat) {
    const params_case& c = GetParam();
    settings.PA = 2;  // odd: what a parity letter outside N, E, O, M gives
    settings.MB = 19200;
    com_port.parity = 0;
    keys.push_keys(c.keys);
    change_parameters();
    EXPECT_EQ(com_port.current_speed, c.speed);
    EXPECT_EQ(com_port.parity, c.parity);
    EXPECT_EQ(com_port.data_bits, c.data);
    EXPECT_EQ(com_port.stop_bits, c.stop);
    EXPECT_TRUE(com_is_open()) << "the same port stays open through the dialog";
    EXPECT_EQ(settings.CM, 1);
    EXPECT_EQ(popup_stack.depth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ChangeParameters,
    ::testing::Values(params_case{"all_typed", "\r19\re\r7\r2\r", 19200, 1, 7, 2},
                      params_case{"esc_at_the_speed_keeps_everything", "\r\x1b", 2400, 0, 8, 1},
                      params_case{"empty_answers_keep", "\r\r\r\r\r", 2400, 0, 8, 1},
                      params_case{"others_give_the_defaults", "5\r1200\rx\r9\r3\r", 1200, 2, 8, 1},
                      params_case{"capped_at_mb", "\r115\r\r\r\r", 19200, 0, 8, 1},
                      params_case{"not_a_speed_gives_ba", "\r1000\r\r\r\r", 1200, 0, 8, 1}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace

namespace {
// Three marked entries; C while the second is dialed stops that call and takes the entry out
// of the circle for good, so the next pass dials the first and the third only.
TEST_F(DialWaits, CancelTakesAnEntryOutOfTheCircle) {
    settings.CT = 40;
    ASSERT_EQ(dir_open(0), 0);
    for (int i = 1; i <= 3; ++i) {
        int s = dir_append_entry();
        dir_state.page.entry[s - 1].name = "Entry " + std::to_string(i);
        dir_state.page.entry[s - 1].phone = "555-100" + std::to_string(i);
        dir_state.page.entry[s - 1].mark = DIR_MARK_ON;
    }
    ASSERT_EQ(dir_write_page(0), 0);
    dir_close();

    int answered_for = 0;
    bool cancelled = false;
    keys.on_look = [&] {
        if (!keys.keys.empty() || !window_shows("Waiting for CONNECT.")) {
            if (window_shows("[N]ext, [R]epeat, [Esc] Exit") && keys.keys.empty())
                keys.push_keys("x n");  // keys other than N, R and Esc wait on
            return;
        }
        int n = dials();
        if (n == 4) {
            keys.push_key(make_key(27));  // the second pass has begun: enough
        } else if (window_shows("Destination ....... Entry 2") && !cancelled) {
            cancelled = true;
            keys.push_keys("c");
        } else if (answered_for < n && !window_shows("Entry 2")) {
            answered_for = n;
            answer("\r\nBUSY\r\n");
        }
    };
    EXPECT_EQ(circular_dial(), 0);
    std::vector<std::string> numbers;
    for (const std::string& c : modem->commands())
        if (c.rfind("ATDT", 0) == 0) numbers.push_back(c.substr(4));
    EXPECT_EQ(numbers, (std::vector<std::string>{"555-1001", "555-1002", "555-1003", "555-1001"}));
    ASSERT_EQ(dir_open(0), 0);
    EXPECT_EQ(dir_state.page.entry[0].mark, DIR_MARK_ON);
    EXPECT_EQ(dir_state.page.entry[1].mark, DIR_MARK_OFF) << "cancelled: out of the circle";
    EXPECT_EQ(dir_state.page.entry[2].mark, DIR_MARK_ON);
    dir_close();
    EXPECT_EQ(popup_stack.depth, 0);
}

TEST_F(DialWaits, CircularDialingWithNothingMarkedWaitsForAKeyAtOnce) {
    ASSERT_EQ(dir_open(0), 0);
    ASSERT_EQ(dir_append_entry(), 1);
    ASSERT_EQ(dir_write_page(0), 0);
    dir_close();
    keys.push_keys(" ");
    EXPECT_EQ(circular_dial(), 0);
    EXPECT_TRUE(keys.keys.empty());
    EXPECT_EQ(dials(), 0);
}
}  // namespace
