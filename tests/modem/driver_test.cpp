// The built-in modem behind the serial driver, spoken to as the program does: the modem
// strings through com_putc, the answers through com_getc, carrier through carrier_present.
#include "serial/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "config/settings.h"
#include "modem/net_peer.h"
#include "platform/clock.h"
#include "platform/line.h"
#include "serial/timing.h"

namespace {

const std::string OK = "\r\nOK\r\n";

struct driver_modem : ::testing::Test {
    test_clock clk;
    clock_scope cs{&clk};
    std::string dir, got;

    void SetUp() override {
        char tmpl[] = "/tmp/vxmodemXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        program_dir = dir.c_str();
        com_port.current_speed = 9600;
        std::string why;
        auto dev = open_modem_device(program_dir.str(), why);
        ASSERT_TRUE(dev) << why;
        ASSERT_EQ(com_open_device(std::move(dev)), 0);
    }
    void TearDown() override {
        com_close();
        std::remove((dir + "/VXMODEM.TXT").c_str());
        rmdir(dir.c_str());
        program_dir = "";
        com_port.current_speed = 1200;
    }
    // The transmit ring has gone out to the modem. (Waited for in real time: com_drain_tx
    // spins on the test clock, and every spin would move the modem's time on.)
    static void sent() {
        ASSERT_TRUE(wait_until([] { return tx_pending() == 0; }));
    }
    // A modem string as the program sends it: "|" a carriage return, "~" a pause (TL, 1000 ms)
    // after the line has gone quiet, 20 ms before each character.
    void modem_string(const std::string& s) {
        for (char c : s) {
            delay_ms(20);
            if (c == '~') {
                sent();
                delay_ms(1000);
            } else {
                com_putc(c == '|' ? '\r' : uint8_t(c));
            }
        }
    }
    void put(const std::string& s) {
        for (char c : s) com_putc(uint8_t(c));
    }
    bool expect(const std::string& text) {
        bool found = wait_until([&] {
            while (com_rx_ready()) got.push_back(char(com_getc()));
            return got.find(text) != std::string::npos;
        });
        if (found) got.erase(0, got.find(text) + text.size());
        return found;
    }
    void dial_peer(net_peer& peer) {
        std::ofstream(dir + "/VXMODEM.TXT") << "555-2368 127.0.0.1:" << peer.port() << " telnet\n";
        modem_string("AT V1 Q0 E0 X1 S0=0 S2=43|");
        ASSERT_TRUE(expect(OK)) << got;
        modem_string("ATDT555-2368|");
        sent();  // the modem has the whole command before its dialing time runs
        EXPECT_FALSE(carrier_present());
        clk.advance_ms(6000);
        ASSERT_TRUE(expect("\r\nCONNECT 9600\r\n")) << got;
        ASSERT_TRUE(wait_until([&] { return carrier_present() && peer.snapshot().connected; }));
    }
};

TEST_F(driver_modem, AnswersTheInitialisationString) {
    modem_string("AT V1 Q0 E0 X1 S0=0 S2=43|");
    EXPECT_TRUE(expect("AT V1 Q0 E0 X1 S0=0 S2=43\r" + OK)) << got;  // echoed until E0
    modem_string("AT|");
    EXPECT_TRUE(expect(OK));
    EXPECT_EQ(got, "");
    EXPECT_FALSE(carrier_present());
}

TEST_F(driver_modem, CallsPassesEveryByteAndHangsUpWithTheHangUpString) {
    net_peer peer(true);
    dial_peer(peer);
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
    put(bytes);
    EXPECT_TRUE(wait_until([&] { return peer.snapshot().data.size() >= 256; }));
    EXPECT_EQ(peer.snapshot().data, bytes);
    got.clear();
    peer.send(bytes);
    EXPECT_TRUE(wait_until([&] {
        while (com_rx_ready()) got.push_back(char(com_getc()));
        return got.size() >= 256;
    }));
    EXPECT_EQ(got, bytes);
    got.clear();

    modem_string("~+++~ATH|");
    EXPECT_TRUE(expect(OK + OK)) << got;
    EXPECT_TRUE(wait_until([&] { return !carrier_present(); }));
    EXPECT_TRUE(wait_until([&] { return peer.snapshot().client_closed; }));
    EXPECT_EQ(peer.snapshot().data, bytes + "+++");  // a modem passes the escape on
}

TEST_F(driver_modem, CarrierDropsWhenTheHostHangsUp) {
    net_peer peer(true);
    dial_peer(peer);
    peer.close_client();
    EXPECT_TRUE(expect("\r\nNO CARRIER\r\n"));
    EXPECT_TRUE(wait_until([&] { return !carrier_present(); }));
}

TEST_F(driver_modem, DtrDropHangsUp) {
    net_peer peer(true);
    dial_peer(peer);
    dtr_set(false);
    EXPECT_TRUE(expect("\r\nNO CARRIER\r\n"));
    EXPECT_TRUE(wait_until([&] { return !carrier_present(); }));
    EXPECT_TRUE(wait_until([&] { return peer.snapshot().client_closed; }));
    dtr_set(true);
    modem_string("AT|");
    EXPECT_TRUE(expect(OK));
}

// A door run: the released line hands the modem's call over (its socket kept across exec),
// and the program started next takes it over with the modem's state, on the same call. A door
// that could not start gives the socket back.
TEST_F(driver_modem, TheCallIsHandedOverWithTheModemsState) {
    net_peer peer(true);
    dial_peer(peer);
    ASSERT_EQ(com_release(), 0);
    std::string h = com_handover();
    int fd = -1;
    ASSERT_EQ(std::sscanf(h.c_str(), "MODEM %d", &fd), 1) << h;
    EXPECT_EQ(h, "MODEM " + std::to_string(fd) + "|MODEM");
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    modem_state st;
    ASSERT_TRUE(com_handover_state(st));
    EXPECT_TRUE(st.online);
    EXPECT_FALSE(st.echo);
    com_restore();  // the loader did not start
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_FALSE(com_handover_state(st));  // only while handed over

    ASSERT_EQ(com_release(), 0);
    h = com_handover();
    ASSERT_TRUE(com_handover_state(st));
    int kept = dup(fd);
    std::string moved = "MODEM " + std::to_string(kept) + h.substr(h.find('|'));
    std::string why;
    ASSERT_EQ(com_adopt(moved, why, &st), 0) << why;
    EXPECT_EQ(com_port.device_name, "MODEM");
    EXPECT_TRUE(carrier_present());
    peer.send("same call");
    EXPECT_TRUE(expect("same call")) << got;
    put("answer\r");
    EXPECT_TRUE(wait_until([&] { return peer.snapshot().data == "answer\r"; }));
    EXPECT_FALSE(peer.snapshot().client_closed);
}

}  // namespace
