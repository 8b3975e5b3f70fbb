// Command strings on the wire: what is queued, and when.
#include "modem_strings/fake_modem.h"
#include "serial/timing.h"

namespace {

class modem_send_test : public modem_fixture {};

TEST_F(modem_send_test, EachCharacterWaits20msAndTheAnswerIsDiscarded) {
    int64_t t0 = clock.mono_ms();
    modem_send("ATZ|");
    auto sent = modem->sent();
    ASSERT_EQ(sent.size(), 4u);
    const char expect[] = {'A', 'T', 'Z', 13};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].b, uint8_t(expect[i])) << i;
        EXPECT_EQ(sent[i].ms - t0, int64_t(20 * (i + 1))) << i;
    }
    EXPECT_EQ(clock.mono_ms() - sent[3].ms, 600);
    // The modem answered "OK" in time; it was thrown away with nothing left over.
    EXPECT_EQ(modem->commands(), std::vector<std::string>{"ATZ"});
    EXPECT_FALSE(com_rx_ready());
}

TEST_F(modem_send_test, EmptyStringSendsNothingAndDoesNotWait) {
    answer("RING\r\n");
    int64_t t0 = clock.mono_ms();
    modem_send("");
    EXPECT_EQ(clock.mono_ms(), t0);
    EXPECT_TRUE(modem->sent().empty());
    EXPECT_TRUE(com_rx_ready());  // not even the receive ring is touched
}

TEST_F(modem_send_test, HangUpStringEscapesWithGuardTimes) {
    modem->set_online(true);
    clock.settle();
    settings.TL = 1000;
    int64_t t0 = clock.mono_ms();
    modem_send("~+++~ATH|");
    auto sent = modem->sent();
    ASSERT_EQ(sent.size(), 7u);
    std::string text;
    std::vector<int64_t> at;
    for (auto& b : sent) {
        text += char(b.b);
        at.push_back(b.ms - t0);
    }
    EXPECT_EQ(text, "+++ATH\r");
    // ~ at 20, pause to 1020; "+++" at 20 ms steps; ~ at 1100, pause to 2100; "ATH", CR.
    EXPECT_EQ(at, (std::vector<int64_t>{1040, 1060, 1080, 2120, 2140, 2160, 2180}));
    EXPECT_EQ(clock.mono_ms() - t0, 2780);
    EXPECT_EQ(modem->escapes(), 1);
    EXPECT_FALSE(modem->online());
    EXPECT_FALSE(com_rx_ready());
}

TEST_F(modem_send_test, PauseLengthFollowsTL) {
    settings.TL = 250;
    int64_t t0 = clock.mono_ms();
    modem_send("A~B");
    auto sent = modem->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ms - t0, 20);
    EXPECT_EQ(sent[1].ms - t0, 20 + 20 + 250 + 20);
}

// set_line sends the non-Hayes strings through modem_send: the format first, then the speed.
TEST_F(modem_send_test, SetLineSendsNonHayesStringsOnChange) {
    settings.P[1] = "AT&F7E|";  // 7-E
    settings.S[6] = "AT&S19|";  // 19200
    settings.S[3] = "AT&S24|";  // 2400
    set_line(19200, 19200, 1, 7, 1);
    EXPECT_EQ(modem->commands(), (std::vector<std::string>{"AT&F7E", "AT&S19"}));
    set_line(19200, 2400, 1, 7, 1);  // same speed and format: nothing
    EXPECT_EQ(modem->commands().size(), 2u);
    set_line(2400, 2400, 1, 8, 0);  // 8-N has no string; 2400 has
    EXPECT_EQ(modem->commands(), (std::vector<std::string>{"AT&F7E", "AT&S19", "AT&S24"}));
    EXPECT_EQ(com_port.current_uart_speed, 2400);
    EXPECT_EQ(com_port.format_index, 4);
}

TEST_F(modem_send_test, SpeakerStrings) {
    modem_speaker(true);
    EXPECT_EQ(sent_text(), "ATM1\r");
    int64_t t0 = clock.mono_ms();
    modem_speaker(false);
    EXPECT_EQ(sent_text(), "ATM1\rATM0\r");
    EXPECT_GE(clock.mono_ms() - t0, 5 * 20 + 600 + 970);  // the string, then a second
    settings.SN = "";
    t0 = clock.mono_ms();
    modem_speaker(false);
    EXPECT_EQ(clock.mono_ms(), t0);
    EXPECT_EQ(sent_text(), "ATM1\rATM0\r");
}

TEST_F(modem_send_test, InitializeShowsItselfAndSendsMI) {
    modem_initialize(false);
    EXPECT_EQ(screen_text(31, 11, 18), "Initializing Modem");
    EXPECT_EQ(sent_text(), "AT V1 Q0 E0 X1 S0=0 S2=43\r");
}

TEST_F(modem_send_test, InitializeSkipsEmptyMIAndDoorReturn) {
    modem_initialize(true);
    settings.MI = "";
    modem_initialize(false);
    EXPECT_TRUE(modem->sent().empty());
    EXPECT_EQ(rtrim(screen_text(1, 11, 80)), "");
}

class hang_up_test : public modem_fixture {
  protected:
    int disconnects = 0;
    std::string shown;  // the dialog's line as the disconnect bookkeeping saw it
    static hang_up_test* self;
    void SetUp() override {
        modem_fixture::SetUp();
        self = this;
        line_seams.disconnect = [] {
            ++self->disconnects;
            self->shown = screen_text(34, 11, 10);
        };
        modem->set_online(true);
        clock.settle();
    }
};
hang_up_test* hang_up_test::self = nullptr;

TEST_F(hang_up_test, SendsHUThenMIAndClosesTheBooks) {
    cputs("online text");
    int64_t t0 = clock.mono_ms();
    hang_up();
    EXPECT_EQ(sent_text(), "+++ATH\rAT V1 Q0 E0 X1 S0=0 S2=43\r");
    EXPECT_EQ(modem->escapes(), 1);
    EXPECT_FALSE(modem->online());
    auto sent = modem->sent();
    // A second between the hang-up string and the initialisation.
    EXPECT_GE(sent[7].ms - sent[6].ms, 600 + 1000);
    EXPECT_GE(sent[0].ms - t0, 1000);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(shown, "Hanging Up");
    EXPECT_EQ(popup_stack.depth, 0);
    EXPECT_EQ(screen_text(1, 1, 11), "online text");  // the window restored what it covered
    EXPECT_EQ(rtrim(screen_text(1, 11, 80)), "");
}

TEST_F(hang_up_test, WithoutHUDropsDTR) {
    settings.HU = "";
    int64_t t0 = clock.mono_ms();
    hang_up();
    auto sent = modem->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent_text(), "AT V1 Q0 E0 X1 S0=0 S2=43\r");
    // DTR low a second, another second, DTR high, a second; then the second before MI.
    EXPECT_GE(sent[0].ms - t0, 4 * 970);
    // The I/O thread applies DTR changes when it next runs, which on virtual time may be
    // after the raise already: only the end state is certain. DTR is up for the next call.
    auto dtr = modem->dtr_events();
    ASSERT_FALSE(dtr.empty());
    EXPECT_TRUE(dtr.back().on);
    EXPECT_EQ(disconnects, 1);
}

// On a line with no modem (a program, a host) the modem strings would be typed to the far
// end: hanging up there is the DTR drop alone, and nothing is sent.
TEST_F(hang_up_test, WithNoModemOnTheLineOnlyDropsDtr) {
    auto dev = std::make_unique<fake_hayes>(clock);
    dev->modem_here = false;
    dev->set_online(true);  // with no modem, carrier is the line itself
    clock.modem = nullptr;
    fake_hayes* line = dev.get();
    ASSERT_EQ(com_open_device(std::move(dev)), 0);
    clock.modem = line;
    modem = line;
    ASSERT_FALSE(settings.HU.empty());
    ASSERT_FALSE(settings.MI.empty());
    int64_t t0 = clock.mono_ms();
    hang_up();
    EXPECT_EQ(sent_text(), "");
    // DTR low a second, another second, DTR high, a second, then the closing second.
    EXPECT_GE(clock.mono_ms() - t0, 4 * 970);
    EXPECT_EQ(disconnects, 1);
}

// Hanging up a line that is already down (its program ended) is how the user gets it back.
TEST(hang_up_reopen, HangingUpALostLineOpensItAgain) {
    test_clock tc;
    clock_scope cs(&tc);
    headless_frontend hf;
    frontend_install(&hf);
    settings = settings_t();
    screen_init();
    popup_reset();
    window(1, 1, 80, 24);
    line_override = "EXEC:echo run";
    struct restore {
        ~restore() {
            com_close();
            line_override.clear();
            frontend_install(nullptr);
        }
    } at_end;
    ASSERT_EQ(com_open(), 0);
    auto wait_down = [] {
        for (int i = 0; i < 5000 && !com_line_down(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return com_line_down();
    };
    auto received = [] {
        std::string got;
        while (com_rx_ready()) got += char(com_getc());
        return got;
    };
    ASSERT_TRUE(wait_down());
    EXPECT_EQ(received(), "run\r\n");
    hang_up();
    ASSERT_TRUE(wait_down());  // it ran again, and ended again
    EXPECT_EQ(received(), "run\r\n");
}

}  // namespace
