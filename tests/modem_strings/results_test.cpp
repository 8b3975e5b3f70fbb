// Response lines, the result-code table and what a CONNECT does to the line speeds.
#include "modem_strings/fake_modem.h"
#include "platform/speaker.h"

namespace {

// Each row of the table sets up a port, feeds one modem line to read_result and states the code,
// both speeds and the text expected afterwards. The code is the index of the matching RC entry, or
// 98 for a bare carriage return and 99 for silence or an unknown line. The single tests after the
// table cover what a row cannot express: matching rules, time limits, overlong lines, the alarm
// and loss of carrier. Time is read from the fixture's clock, so waits can be checked in
// milliseconds.
struct result_case {
    const char* name;
    const char* fd;      // FD setting
    int32_t port;        // port speed before
    const char* line;    // what the modem sends
    int code;            // read_result's answer
    int32_t port_after;  // current UART speed after
    int32_t link_after;  // connect speed after
    const char* shown;   // text at the display position
};

// The first rows pin down when a CONNECT moves the port. With FD "FALSE", a port at 9600 follows
// CONNECT 2400 down to 2400, but one at 19200 stays there and only the link speed becomes 2400.
// With FD "TRUE" the port keeps its speed in each of the three rows. The later rows cover numeric
// codes, echoes, stray control characters and silence.
const result_case cases[] = {
    {"Connect2400AtPort2400", "FALSE", 2400, "CONNECT 2400\r", 10, 2400, 2400, "CONNECT 2400"},
    {"Connect2400LowersPort9600", "FALSE", 9600, "CONNECT 2400\r", 10, 2400, 2400, "CONNECT 2400"},
    {"Connect2400KeepsPort19200", "FALSE", 19200, "CONNECT 2400\r", 10, 19200, 2400,
     "CONNECT 2400"},
    {"FixedDteAt2400", "TRUE", 2400, "CONNECT 2400\r", 10, 2400, 2400, "CONNECT 2400"},
    {"FixedDteAt9600", "TRUE", 9600, "CONNECT 2400\r", 10, 9600, 2400, "CONNECT 2400"},
    {"FixedDteAt19200", "TRUE", 19200, "CONNECT 2400\r", 10, 19200, 2400, "CONNECT 2400"},
    {"BareConnectAtPort2400", "FALSE", 2400, "CONNECT\r", 1, 2400, 2400, "CONNECT 2400"},
    {"BareConnectAtPort9600", "FALSE", 9600, "CONNECT\r", 1, 300, 300, "CONNECT 300"},
    {"ErrorCorrecting9600", "FALSE", 19200, "CONNECT 9600/ARQ\r", 17, 19200, 9600,
     "CONNECT 9600/ECC"},
    {"NumericCode", "FALSE", 9600, "13\r", 13, 9600, 9600, "CONNECT 9600"},
    {"LowerCaseIsUnknown", "FALSE", 2400, "connect 2400\r", 99, 2400, 2400, "connect 2400 ??"},
    {"DialEchoIsNotShown", "FALSE", 2400, "ATDT5551234\r", 99, 2400, 2400, ""},
    {"BareCarriageReturn", "FALSE", 2400, "\r", 98, 2400, 2400, "previous text on this line"},
    {"LineFeedFirstIsSkipped", "FALSE", 9600, "\nCONNECT 1200\r", 5, 1200, 1200, "CONNECT 1200"},
    {"Busy", "FALSE", 2400, "BUSY\r\n", 7, 2400, 2400, "BUSY"},
    {"Ringing", "FALSE", 2400, "RINGING\r", 11, 2400, 2400, "RINGING"},
    {"ControlCharactersInsideAreDropped", "FALSE", 2400, "NO\aCARRIER\r", 99, 2400, 2400,
     "NOCARRIER ??"},
    {"OkShowsNothing", "FALSE", 2400, "OK\r", 0, 2400, 2400, ""},
    {"Nothing", "FALSE", 2400, "", 99, 2400, 2400, "previous text on this line"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// result_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const result_case& c, std::ostream* os) { *os << c.name; }

class result_table : public modem_fixture, public ::testing::WithParamInterface<result_case> {};

TEST_P(result_table, Case) {
    const result_case& c = GetParam();
    settings.FD = c.fd;
    set_line(c.port, c.port, 1, 8, 0);
    // Old text at the display position separates two outcomes that would otherwise look alike: OK
    // and a dial echo blank the line, while a bare carriage return or silence leaves it alone.
    print_at(5, 3, "previous text on this line");
    answer(c.line);
    int code = read_result(5, 3);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(com_port.current_uart_speed, c.port_after);
    EXPECT_EQ(com_port.link_speed, c.link_after);
    EXPECT_EQ(rtrim(screen_text(5, 3, 60)), c.shown);
    // rfind with position 0 is a prefix test, so this runs only for rows that display a recognised
    // CONNECT.
    if (std::string(c.shown).rfind("CONNECT", 0) == 0) {  // the status line's speed text
        char txt[6];
        format_speed(c.link_after, txt);
        EXPECT_EQ(com_port.speed_text.str(), txt);
    }
}

// The row names become part of the test names, so they must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(modem, result_table, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

class result_reader : public modem_fixture {};

TEST_F(result_reader, NothingWaitingReturnsWithin6ms) {
    int64_t t0 = clock.mono_ms();
    EXPECT_EQ(read_result(1, 1), 99);
    EXPECT_LE(clock.mono_ms() - t0, 6);
}

TEST_F(result_reader, ChangedEntryMatchesEachAlternative) {
    // This entry has three alternatives, "5", "CONNECT 1200" and "CONNECT 1200/REL", and the loop
    // sends each of them once.
    settings.RC[5] = "5,CONNECT 1200|CONNECT 1200/REL";
    for (const char* line : {"CONNECT 1200\r", "CONNECT 1200/REL\r", "5\r"}) {
        answer(line);
        EXPECT_EQ(read_result(0, 0), 5) << line;
    }
    answer("CONNECT 1200/RE\r");  // part of an alternative is not an alternative
    EXPECT_EQ(read_result(0, 0), 99);
}

TEST_F(result_reader, MatchNeedsAWholeAlternative) {
    struct m {
        const char* entry;
        const char* line;
        bool match;
    };
    // Comma, bar and backslash all separate alternatives, and a line must equal one of them
    // completely. "0" does not match inside "10", and "OKAY,OK" shows that the search must go on
    // after a partial hit at the start of "OKAY". An empty entry matches nothing.
    const m table[] = {
        {"0,OK", "OK", true},           {"0,OK", "0", true},
        {"0,OK", "O", false},           {"5,CONNECT 1200", "CONNECT", false},
        {"1,CONNECT", "CONNECT", true}, {"a\\b|c", "b", true},
        {"a\\b|c", "c", true},          {"10,CONNECT 2400", "0", false},
        {"OKAY,OK", "OK", true},        {"", "OK", false},
    };
    for (const m& t : table) EXPECT_EQ(result_matches(t.entry, t.line), t.match) << t.entry;
}

TEST_F(result_reader, LongLineIsCutAt40) {
    // Five more than the limit: the first read takes 40 characters, and the other five stay queued
    // for the second.
    std::string long_line(45, 'X');
    answer(long_line + "\r");
    EXPECT_EQ(read_result(1, 2), 99);
    EXPECT_EQ(rtrim(screen_text(1, 2, 80)), std::string(40, 'X') + " ??");
    EXPECT_EQ(read_result(1, 2), 99);  // the rest is the next line
    EXPECT_EQ(rtrim(screen_text(1, 2, 80)), "XXXXX ??");
}

TEST_F(result_reader, SilenceEndsALineAfterAbout4Seconds) {
    // No carriage return follows, so only the timeout can end this line, and the incomplete word
    // matches no entry.
    answer("BUS");
    int64_t t0 = clock.mono_ms();
    EXPECT_EQ(read_result(0, 0), 99);
    int64_t took = clock.mono_ms() - t0;
    EXPECT_GE(took, 4000);
    EXPECT_LE(took, 4100);
}

TEST_F(result_reader, ColumnZeroShowsNothing) {
    print_at(1, 1, "keep");
    answer("CONNECT 2400\r");
    EXPECT_EQ(read_result(0, 0), 10);
    answer("gibberish\r");
    EXPECT_EQ(read_result(0, 0), 99);
    EXPECT_EQ(rtrim(screen_text(1, 1, 80)), "keep");
}

TEST_F(result_reader, FailureCodesAlarmAndPause) {
    speaker_recorder rec;
    speaker_install(&rec);
    answer("NO DIAL TONE\r");
    int64_t t0 = clock.mono_ms();
    EXPECT_EQ(read_result(3, 4), 6);
    // Nominally four seconds. 970 ms is allowed for each, so 3880 ms is enough to pass.
    EXPECT_GE(clock.mono_ms() - t0, 4 * 970);
    EXPECT_FALSE(rec.tones.empty());
    EXPECT_EQ(rtrim(screen_text(3, 4, 60)), "NO DIAL TONE");
    // The recorder is a local object, so it must be uninstalled before the test returns or the
    // speaker would keep a dangling pointer.
    speaker_install(nullptr);
}

TEST_F(result_reader, CarrierLossIsNoticedWhileReading) {
    modem->set_online(true);
    clock.settle();
    // Set by hand as if the carrier had been seen earlier, so that the 0 below can only come from
    // read_result noticing the drop.
    last_carrier = 1;
    modem->set_online(false);
    clock.settle();
    EXPECT_EQ(read_result(0, 0), 99);
    EXPECT_EQ(last_carrier, 0);
}

}  // namespace
