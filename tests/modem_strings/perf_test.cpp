// The performance rating after a transferred file.
#include <filesystem>
#include <fstream>

#include "modem_strings/fake_modem.h"

namespace {

// The performance report is checked at two levels: the bare arithmetic of perf_compute, and
// performance_report with its screen line, log line and call totals. The fixture makes a temporary
// directory for files of a chosen size, since the report takes the byte count from the file
// itself. Log lines are caught through a hook whose lambda captures nothing, so it finds the
// running test through a static pointer that SetUp must set first.
class perf_test : public modem_fixture {
  protected:
    std::filesystem::path dir;
    std::vector<std::string> logged;
    static perf_test* self;

    void SetUp() override {
        modem_fixture::SetUp();
        char tmpl[] = "/tmp/vx-perf-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        self = this;
        line_seams.perf_log = [](const char* line) { self->logged.push_back(line); };
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        modem_fixture::TearDown();
    }
    // Creates an empty file and stretches it to the size, because resize_file needs an existing
    // file. The name is fixed, so a second call in the same test replaces the first file.
    std::string file_of(int64_t size) {
        auto p = dir / "file.dat";
        std::ofstream(p).close();
        std::filesystem::resize_file(p, uintmax_t(size));
        return p.string();
    }
};
perf_test* perf_test::self = nullptr;

struct perf_case {
    const char* name;
    int64_t length;
    int32_t link;
    const char* elapsed;
    int32_t seconds;
    // A negative value means the case has no meaningful efficiency, and the check is skipped.
    int32_t efficiency;
    int32_t cps;
    bool valid;
};

TEST(perf_figures, EfficiencyCpsAndThe150Rule) {
    // Efficiency counts ten bits to a byte and drops fractions: 10000 bytes in 60 s is 166 cps, or
    // 1660 bits per second, which is 69 % of 2400. The hour form " 1:02.05" is 3600 + 120 + 5 =
    // 3725 s. A rating of exactly 150 is still valid, while 151 clears cps and the counted bytes.
    // In the 3000000-byte case, length times 1000 would no longer fit in 32 signed bits.
    const perf_case cases[] = {
        {"minute at 2400", 10000, 2400, "    1.00", 60, 69, 166, true},
        {"hour form", 1000000, 2400, " 1:02.05", 3725, 111, 268, true},
        {"seconds only", 1200, 1200, "    0.10", 10, 100, 120, true},
        {"exactly 150", 180, 1200, "    0.01", 1, 150, 180, true},
        {"just above 150", 182, 1200, "    0.01", 1, 151, 0, false},
        {"above 150", 100000, 2400, "    0.05", 5, 8333, 0, false},
        {"zero time counts as a second", 240, 2400, "    0.00", 1, 100, 240, true},
        {"empty time text", 240, 2400, "", 1, 100, 240, true},
        {"file above 2 MB does not overflow", 3000000, 115200, "    5.00", 300, 86, 10000, true},
        {"no connect speed", 1000, 0, "    1.00", 60, -1, 0, false},
    };
    for (const perf_case& c : cases) {
        perf_rating r = perf_compute(int32_t(c.length), c.link, c.elapsed);
        EXPECT_EQ(r.seconds, c.seconds) << c.name;
        if (c.efficiency >= 0) {
            EXPECT_EQ(r.efficiency, c.efficiency) << c.name;
        }
        EXPECT_EQ(r.cps, c.cps) << c.name;
        EXPECT_EQ(r.valid, c.valid) << c.name;
        // Only a valid rating hands its bytes on to the call totals.
        EXPECT_EQ(r.counted, c.valid ? c.length : 0) << c.name;
    }
}

TEST_F(perf_test, PrintsLogsAndCountsAReceivedFile) {
    com_port.link_speed = 2400;
    std::string f = file_of(10000);
    gotoxy(1, 5);
    ASSERT_EQ(performance_report(f.c_str(), "Xmodem RX: file.dat", "    1.00"), 0);
    EXPECT_EQ(rtrim(screen_text(1, 5, 80)), " Performance Rating:     69 %.  166 cps.");
    ASSERT_EQ(logged.size(), 1u);
    // Label in 23 columns, the bytes in 8, the elapsed time, the rating.
    EXPECT_EQ(logged[0], "  XMODEM RX: FILE.DAT" + std::string(4, ' ') + "   10000" + "  " +
                             "    1.00" + "  " + "    69 %");
    EXPECT_EQ(call_totals.received, 10000);
    EXPECT_EQ(call_totals.sent, 0);
}

TEST_F(perf_test, SentFileGoesToTheSentTotal) {
    com_port.link_speed = 9600;
    std::string f = file_of(50000);
    // The calls below pass no elapsed time, so the report falls back on this global. 1.30 is 90 s:
    // 50000 / 90 = 555 cps, which is 57 % of 9600.
    transfer_elapsed = "    1.30";
    performance_report(f.c_str(), "YMODEM tx: a");
    performance_report(f.c_str(), "YMODEM tx: a");
    // Totals add up over reports, 2 * 50000, and the lower-case "tx" in the label is enough to
    // choose the sent side.
    EXPECT_EQ(call_totals.sent, 100000);
    EXPECT_EQ(call_totals.received, 0);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], "  YMODEM TX: A" + std::string(11, ' ') + "   50000" + "  " + "    1.30" +
                             "  " + "    57 %");
}

TEST_F(perf_test, ImplausibleRatingShowsQuestionMarksAndCountsNothing) {
    com_port.link_speed = 300;
    // 100000 bytes in 10 s is 10000 cps, far beyond 150 % of a 300 line. The transfer is still
    // printed and logged, but with question marks in place of the rating.
    std::string f = file_of(100000);
    gotoxy(1, 7);
    performance_report(f.c_str(), "XMODEM RX: big", "    0.10");
    EXPECT_EQ(rtrim(screen_text(1, 7, 80)), " Performance Rating:     ??  .  0 cps.");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "  XMODEM RX: BIG" + std::string(9, ' ') + "    ??  " + "  " + "    0.10" +
                             "  " + "    ??  ");
    EXPECT_EQ(call_totals.received, 0);
}

TEST_F(perf_test, UnreadableFileStopsQuietly) {
    gotoxy(1, 9);
    // The return value 1 is the only trace of the failure: nothing is printed, logged or counted.
    EXPECT_EQ(performance_report((dir / "missing").c_str(), "XMODEM RX: missing", "    1.00"), 1);
    EXPECT_EQ(rtrim(screen_text(1, 9, 80)), "");
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(call_totals.received, 0);
}

}  // namespace
