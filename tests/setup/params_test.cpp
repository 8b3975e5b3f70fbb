// Change Parameters (Alt-S) on a pseudo-terminal standing in for a serial port: the answers'
// rules, and the line format the port is reopened with, as the far end's termios shows it.
#include <termios.h>

#include "phonedir/line_dialog.h"
#include "setup/setup_fixture.h"
#include "support/pty_port.h"
#include "support/eventually.h"
#include "support/test_names.h"

namespace {

class params_test : public setup_test {
  protected:
    pty_port port;
    int master = port.master;

    void SetUp() override {
        setup_test::SetUp();
        ASSERT_FALSE(port.path.empty());
        settings.D[0] = port.path;
        com_close();
        ASSERT_EQ(com_open(), 0) << com_last_error;
    }
    void TearDown() override {
        com_close();  // before the port goes: the line is let go of while its device is there
        setup_test::TearDown();
    }
    // The port's format as the line itself has it (the master reports the slave's termios).
    // A Linux pseudo-terminal keeps the speed, CSTOPB and PARODD it is given but forces CS8
    // and clears PARENB, so data bits and even parity cannot be seen from here.
    struct format {
        speed_t speed;
        tcflag_t odd, stop;
    };
    format line_format() {
        termios t{};
        EXPECT_EQ(tcgetattr(master, &t), 0);
        return {cfgetospeed(&t), t.c_cflag & PARODD, t.c_cflag & CSTOPB};
    }
    // The line's I/O thread programs the device: the format as soon as it is the one wanted,
    // or as it is when the wait gives up.
    format format_when(const format& want) {
        format f{};
        eventually([&] {
            f = line_format();
            return f.speed == want.speed && f.odd == want.odd && f.stop == want.stop;
        });
        return f;
    }
};

struct answer_case {
    const char* keys;
    int32_t speed;
    int parity, data, stop;
};

void PrintTo(const answer_case& c, std::ostream* os) { *os << test_name(c.keys); }

class answers : public params_test, public ::testing::WithParamInterface<answer_case> {};

// The line starts at 9600 O 8 2; the saved defaults are PA 1, DA 7, ST 1 and MB 38400.
TEST_P(answers, set_the_line) {
    const answer_case& c = GetParam();
    settings.PA = 1;
    settings.DA = 7;
    settings.ST = 1;
    settings.BA = 2400;
    settings.MB = 38400;
    com_port.current_speed = 9600;
    com_port.parity = 2;
    com_port.data_bits = 8;
    com_port.stop_bits = 2;
    type(c.keys);
    change_parameters();
    EXPECT_EQ(keys.ran_dry, 0) << "the dialog wanted more answers";
    EXPECT_TRUE(keys.keys.empty()) << "the dialog ended early";
    EXPECT_EQ(com_port.current_speed, c.speed);
    EXPECT_EQ(com_port.parity, c.parity);
    EXPECT_EQ(com_port.data_bits, c.data);
    EXPECT_EQ(com_port.stop_bits, c.stop);
    ASSERT_TRUE(com_is_open()) << "the line stays open on every way out";
    speed_t want_speed = c.speed == 300     ? B300
                         : c.speed == 1200  ? B1200
                         : c.speed == 2400  ? B2400
                         : c.speed == 9600  ? B9600
                         : c.speed == 19200 ? B19200
                                            : B38400;
    format want{want_speed, tcflag_t(c.parity == 2 ? PARODD : 0),
                tcflag_t(c.stop == 2 ? CSTOPB : 0)};
    format f = format_when(want);
    EXPECT_EQ(f.speed, want.speed);
    EXPECT_EQ(f.odd, want.odd);
    EXPECT_EQ(f.stop, want.stop);
    // The saved defaults are not touched.
    EXPECT_EQ(settings.BA, 2400);
    EXPECT_EQ(settings.PA, 1);
    EXPECT_EQ(settings.DA, 7);
    EXPECT_EQ(settings.ST, 1);
    EXPECT_EQ(popup_stack.depth, 0);
}

const answer_case answer_cases[] = {
    {"\r2400\rE\r7\r1\r", 2400, 1, 7, 1},
    {"\r2400\re\r7\r1\r", 2400, 1, 7, 1},
    {"\r\r\r\r\r", 9600, 2, 8, 2},  // empty answers keep the current values
    // Esc at the speed question leaves speed and format; the port is reopened all the same.
    {"\r\x1b", 9600, 2, 8, 2},
    {"\r1200\x1b", 9600, 2, 8, 2},  // a speed typed but left with Esc is not taken
    {"\x1b", 9600, 2, 8, 2},
    {"\r300\rN\r\x1b", 300, 0, 8, 2},  // what was answered before the Esc stays
    // Letters and digits outside the choices fall back to the saved defaults.
    {"\r300\rX\r9\r3\r", 300, 1, 7, 1},
    {"\r19\rn\r8\r2\r", 19200, 0, 8, 2},
    {"\r38\rm\r8\r1\r", 38400, 3, 8, 1},
    {"\r115\r\r\r\r", 38400, 2, 8, 2},  // capped at MB
    {"\r600\r\r\r\r", 2400, 2, 8, 2},   // not a speed: BA
    {"\rabc\r\r\r\r", 2400, 2, 8, 2},
    {"5\r\r\r\r\r", 9600, 2, 8, 2},  // no such port: the same one
};

INSTANTIATE_TEST_SUITE_P(keys, answers, ::testing::ValuesIn(answer_cases),
                         [](const auto& info) { return test_name(info.param.keys); });

TEST_F(params_test, the_window_shows_the_current_setting) {
    com_port.current_speed = 2400;
    com_port.parity = 1;
    com_port.data_bits = 7;
    com_port.stop_bits = 1;
    type("\x1b");
    change_parameters();
    const std::string& s = keys.shots.at(0);
    EXPECT_NE(row_of(6, 12, 69, &s).find("Change Parameters"), std::string::npos);
    EXPECT_EQ(rtrim(row_of(8, 13, 68, &s)), "   Current Setting: COM1 2400 E 7 1");
    EXPECT_EQ(rtrim(row_of(10, 13, 68, &s)), "      Enter New Parameters.");
    EXPECT_EQ(rtrim(row_of(11, 13, 68, &s)), "      " + std::string(21, char(196)));
    EXPECT_EQ(rtrim(row_of(12, 13, 68, &s)), "   COM Port Number: 1, 2, 3 or 4              :");
}

TEST_F(params_test, the_port_in_use_is_reprogrammed_not_reopened) {
    // A program on the line greets once; its greeting waits in the receive ring. Closing and
    // opening the line would end the program (a call, on a modem or network line) and empty
    // the ring.
    settings.D[0] = "EXEC:printf ONCE; sleep 30";
    com_close();
    ASSERT_EQ(com_open(), 0) << com_last_error;
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() >= 4; }));
    ASSERT_EQ(rx_ring.count.load(), 4u);
    type("\r2400\rE\r7\r1\r");
    change_parameters();
    EXPECT_EQ(com_port.current_speed, 2400);
    EXPECT_EQ(com_port.data_bits, 7);
    std::string got;
    while (com_rx_ready()) got += char(com_getc());
    EXPECT_EQ(got, "ONCE");
}

TEST_F(params_test, a_line_that_went_down_is_opened_again) {
    settings.D[0] = "EXEC:true";  // the program ends at once: the line goes down
    com_close();
    ASSERT_EQ(com_open(), 0) << com_last_error;
    ASSERT_TRUE(eventually([] { return com_line_down(); }));
    settings.D[0] = "EXEC:printf AGAIN; sleep 5";
    type("\x1b");
    change_parameters();
    EXPECT_FALSE(com_line_down());
    std::string got;
    EXPECT_TRUE(eventually([&] {
        while (com_rx_ready()) got += char(com_getc());
        return got.find("AGAIN") != std::string::npos;
    })) << got;
}

TEST_F(params_test, the_port_number_is_kept_in_cm) {
    settings.D[1] = "EXEC:printf SECOND; sleep 5";
    type("2\r\x1b");
    change_parameters();
    EXPECT_EQ(settings.CM, 2);
    EXPECT_EQ(com_port.port_number, 2);
    EXPECT_EQ(com_port.device_name, "EXEC:printf SECOND; sleep 5");
    EXPECT_FALSE(std::filesystem::exists(cnf_path())) << "saved only with the next save";
}

TEST_F(params_test, a_port_that_cannot_open_is_reported) {
    settings.D[2] = "/nonexistent/ttyVX";
    type("3\r\x1b");
    type("x");  // the pause after the message
    change_parameters();
    EXPECT_FALSE(com_is_open());
    EXPECT_NE(screen_dump().find(" ERROR: Cannot open the line: /nonexistent/ttyVX"),
              std::string::npos)
        << screen_dump();
    EXPECT_EQ(keys.ran_dry, 0);
}

}  // namespace
