// The built-in modem driven directly through the line-device calls, as the I/O thread does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "config/settings.h"
#include "dos/doordata.h"
#include "modem/net_peer.h"
#include "platform/clock.h"
#include "platform/line.h"
#include "platform/line_tcp.h"

namespace {

const std::string OK = "\r\nOK\r\n";
const std::string NO_CARRIER = "\r\nNO CARRIER\r\n";

// Among the 256 values are 255, 13 and 0, which telnet framing treats specially, so sending the
// whole set tests the escaping too.
std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(char(i));
    return s;
}

// A modem on a temporary directory of its own. The tests drive it themselves: the waiting helpers
// pump m, and what the modem says gathers in m.got until it is checked or cleared.
struct modem_test : ::testing::Test {
    std::string dir;
    std::string book_file;
    device_driver m;

    void SetUp() override {
        char tmpl[] = "/tmp/vxmodemXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // new_modem opens the device on program_dir, so the directory has to be set first.
        program_dir = dir.c_str();
        m.dev = new_modem(9600);
    }
    void TearDown() override {
        // The device goes first and then the book, because rmdir removes a directory just when it
        // is empty.
        m.dev.reset();
        if (!book_file.empty()) std::remove(book_file.c_str());
        rmdir(dir.c_str());
        program_dir = "";
    }
    // Gives a modem with its default settings and DTR up; tests assign it to m.dev to drop
    // whatever earlier commands changed. If the device does not open, the failure is recorded and
    // null comes back.
    static std::unique_ptr<line_device> new_modem(int32_t speed) {
        std::string why;
        auto d = open_modem_device(program_dir.str(), why);
        EXPECT_TRUE(d) << why;
        if (!d) return d;
        d->set_dtr_rts(true, true);
        line_params p;
        p.speed = speed;
        d->set_params(p);
        return d;
    }
    void book(const std::string& text, const char* name = "VXMODEM.TXT") {
        // One path is remembered for TearDown, so a test should write a single book; a second one
        // under another name would stay behind and keep the directory from being removed.
        book_file = dir + "/" + name;
        std::ofstream(book_file) << text;
    }
    // Echo off and results without the dial delay, so tests need not wait through it.
    void quick() {
        // A new modem echoes, so this command is itself echoed before its OK. A failed assertion
        // here ends this helper, not the test that called it.
        m.send("ATE0 S40=0\r");
        ASSERT_TRUE(m.expect(OK)) << m.got;
    }
    void connect(const std::string& dial, const std::string& answer = "\r\nCONNECT 9600\r\n") {
        quick();
        m.send(dial);
        ASSERT_TRUE(m.expect(answer)) << m.got;
        ASSERT_TRUE(m.dev->dcd());
    }
    // Waits for a result line, then returns everything that arrived (nothing more may follow).
    std::string result() {
        // The four-character minimum keeps the CR LF that opens a result line, as in CR LF BUSY CR
        // LF, from passing for the one that ends it.
        wait_until([&] {
            m.pump(5);
            return m.got.size() >= 4 && m.got.compare(m.got.size() - 2, 2, "\r\n") == 0;
        });
        std::string s = m.take_all();
        // The extra 50 ms brings out a second result, which then makes the caller's exact
        // comparison fail.
        return s + settle(50);
    }
    // Pumps for a while and returns everything that arrived.
    std::string settle(int ms = 150) {
        // The default 150 ms makes 15 rounds of 10 ms. Tests that expect silence compare the
        // returned text with an empty string, so a stray byte fails them.
        for (int i = 0; i < ms / 10; ++i) m.pump(10);
        return m.take_all();
    }
};

// ---- command mode ----

struct command_case {
    std::string input;
    std::string output;
};

TEST_F(modem_test, CommandsAnswerLikeAHayesModem) {
    // Outputs are compared whole. ATQ1 silences its own answer, so ATQ1 and ATQ0 together give one
    // OK; S registers print as three digits, 30 as 030; A/ repeats the last line without waiting
    // for a carriage return; and a backspace removes the X before the line is run.
    const command_case cases[] = {
        {"AT\r", OK},
        {"at\r", OK},
        {"AT V1 Q0 E0 X1 S0=0 S2=43\r", OK},  // the program's initialisation
        {"ATV0\r", "0\r"},
        {"ATV0X9\r", "4\r"},
        {"ATQ1\rATQ0\r", OK},
        {"ATS7=30S7?\r", "\r\n030\r\n" + OK},
        {"ats12?\r", "\r\n050\r\n" + OK},
        {"ATS12=10\rAT&F S12?\r", OK + "\r\n050\r\n" + OK},
        {"ATS7?\rA/", "\r\n050\r\n" + OK + "\r\n050\r\n" + OK},
        {"ATE1 M2 L3 X4 H0 H1 B0 &C1 &D2 &K3\r", OK},
        {"ATX5\r", "\r\nERROR\r\n"},
        {"ATJ\r", "\r\nERROR\r\n"},
        {"AT&Z\r", "\r\nERROR\r\n"},
        {"ATS300=1\r", "\r\nERROR\r\n"},
        {"ATS7=256\r", "\r\nERROR\r\n"},
        {"ATI0\r", "\r\nVXCOMM MODEM\r\n" + OK},
        {"ATO\r", NO_CARRIER},
        {"ATA\r", NO_CARRIER},
        {"ATE1\rAT\r", OK + "AT\r" + OK},
        {"ATZ\rAT\r", OK + "AT\r" + OK},  // ATZ brings the echo back
        {"ATX\b\r", OK},
        {"noise AT\r", OK},
        {"AT\r\nAT\r", OK + OK},
        {"AT" + std::string(300, 'E') + "\rAT\r", "\r\nERROR\r\n" + OK},  // too long a line
        {"ATS40=0 DT 555-1212\r", NO_CARRIER},  // no such number in the book
    };
    for (const auto& c : cases) {
        // Rows change settings such as V0 and S7, so each starts on a new modem.
        m.dev = new_modem(9600);
        quick();
        m.send(c.input);
        wait_until(
            [&] {
                m.pump(5);
                // Enough bytes end the wait early, and the settling after it catches surplus ones.
                // A short answer runs into the 3000 ms limit and then fails the comparison.
                return m.got.size() >= c.output.size();
            },
            3000);
        EXPECT_EQ(m.got + settle(50), c.output) << "input: " << c.input;
        m.got.clear();
    }
}

TEST_F(modem_test, OpensThroughLineOpen) {
    std::string why;
    // The name is accepted in lower case and described in upper case. Opening the modem places no
    // call, so there is no carrier yet.
    auto d = line_open("modem", line_params{}, why);
    ASSERT_TRUE(d) << why;
    EXPECT_EQ(d->describe(), "MODEM");
    EXPECT_TRUE(d->dcd() == false);
}

// ---- dialing ----

TEST_F(modem_test, DialsATelnetHostFromTheAddressBook) {
    net_peer peer(true);
    // Punctuation and spaces do not count in the match: (555) 010-0 and the dialed 555 0100 both
    // come down to 5550100. Text after # is a comment.
    book("# systems I call\n(555) 010-0 127.0.0.1:" + std::to_string(peer.port()) +
         " telnet  # the test board\n");
    connect("ATDT 555 0100\r");
    net_peer::seen s;
    // CONNECT can arrive before the option exchange is over, so the checks wait until the host has
    // a terminal type and a window width of 0 or more.
    ASSERT_TRUE(wait_until([&] {
        m.pump(5);
        s = peer.snapshot();
        return !s.ttype.empty() && s.naws_w >= 0;
    }));
    EXPECT_EQ(s.ttype, "ANSI");
    EXPECT_EQ(s.naws_w, 80);
    EXPECT_EQ(s.naws_h, 24);
    EXPECT_TRUE(s.will_binary);
    EXPECT_TRUE(s.do_binary);
    EXPECT_TRUE(s.do_echo);
    EXPECT_TRUE(s.do_sga);

    const std::string bytes = all_bytes();
    m.send(bytes);
    EXPECT_TRUE(wait_until([&] {
        m.pump(5);
        return peer.snapshot().data.size() >= bytes.size();
    }));
    EXPECT_EQ(peer.snapshot().data, bytes);
    // The comparison below covers the whole of m.got, so anything left from the connecting phase
    // has to go first.
    m.got.clear();
    peer.send(bytes);
    EXPECT_TRUE(wait_until([&] {
        m.pump(5);
        return m.got.size() >= bytes.size();
    }));
    EXPECT_EQ(m.got, bytes);

    m.dev->send_break(250);  // a break on the line goes to the host as telnet BREAK
    EXPECT_TRUE(wait_until([&] { return peer.snapshot().got_break; }));
}

TEST_F(modem_test, DialsAHostDirectlyAndNamesTheVt100Terminal) {
    line_params p;
    p.speed = 9600;
    p.term = "vt100";  // the driver passes the emulation's TERM with the line parameters
    // This is set before dialing, because the host is told the name during the negotiation. It
    // goes out in upper case, in place of the default ANSI.
    m.dev->set_params(p);
    net_peer peer(true);
    connect("ATDT127.0.0.1:" + std::to_string(peer.port()) + "\r");
    EXPECT_TRUE(wait_until([&] {
        m.pump(5);
        return peer.snapshot().ttype == "VT100";
    }));
}

TEST_F(modem_test, RawHostsGetPlainTcp) {
    net_peer peer(false);
    // The book is found under its lower-case name too. The raw keyword turns telnet off: with
    // telnet on, byte 255 would be doubled and the 256 bytes would no longer arrive as 256.
    book("7 127.0.0.1:" + std::to_string(peer.port()) + " raw\n", "vxmodem.txt");
    connect("ATDT7\r");
    const std::string bytes = all_bytes();
    m.send(bytes);
    EXPECT_TRUE(wait_until([&] {
        m.pump(5);
        return peer.snapshot().raw.size() >= bytes.size();
    }));
    EXPECT_EQ(peer.snapshot().raw, bytes);  // no negotiation, no doubled IAC
    peer.send(bytes);
    EXPECT_TRUE(wait_until([&] {
        m.pump(5);
        return m.got.size() >= bytes.size();
    }));
    EXPECT_EQ(m.got, bytes);
}

TEST_F(modem_test, FailedCallsGiveTheirResultCodes) {
    struct fail_case {
        std::string setup, dial, result;
    };
    std::string refused = "ATDT127.0.0.1:" + std::to_string(refused_port()) + "\r";
    // A refused connection is BUSY, but under X0 it falls back to NO CARRIER, and under V0 it is
    // the digit 7. The last row dials a number that no book holds.
    const fail_case cases[] = {
        {"AT\r", refused, "\r\nBUSY\r\n"},
        {"AT X1\r", refused, "\r\nBUSY\r\n"},
        {"AT X0\r", refused, NO_CARRIER},
        {"AT V0\r", refused, "7\r"},
        // An empty label fails in the resolver itself: no name server is asked.
        {"AT\r", "ATDTno..such.host\r", NO_CARRIER},
        {"AT\r", "ATDP 1-800-555-0199\r", NO_CARRIER},
    };
    for (const auto& c : cases) {
        m.dev = new_modem(9600);
        quick();
        m.send(c.setup);
        // V0 already applies to its own answer, hence a 0 and a carriage return in place of OK.
        m.expect(c.setup.find("V0") != std::string::npos ? "0\r" : OK);
        m.send(c.dial);
        EXPECT_TRUE(m.expect(c.result)) << c.setup << c.dial << m.got;
        EXPECT_FALSE(m.dev->dcd());
    }
}

TEST_F(modem_test, NoAnswerAfterTheCarrierWaitTime) {
    test_clock clk;
    clock_scope cs(&clk);
    silent_host host;
    quick();
    // S7 is in seconds: its 20 are the 20000 ms by which the clock is moved. The settling in
    // between lets the modem begin the call before that jump.
    m.send("ATS7=20 DT127.0.0.1:" + std::to_string(host.port) + "\r");
    EXPECT_EQ(settle(), "");  // still ringing
    clk.advance_ms(20000);
    EXPECT_TRUE(m.expect("\r\nNO ANSWER\r\n")) << m.got;
}

TEST_F(modem_test, AnyByteOrDtrDropAbortsTheDialing) {
    silent_host host;
    std::string dial = "ATDT127.0.0.1:" + std::to_string(host.port) + "\r";
    quick();
    m.send(dial);
    EXPECT_EQ(settle(), "");
    // The byte that breaks off the dialing brings one NO CARRIER; result() also checks that
    // nothing follows it, neither an echo nor a second answer.
    m.send("A");
    EXPECT_EQ(result(), NO_CARRIER);
    m.send("AT\r");  // back in command mode
    EXPECT_TRUE(m.expect(OK));

    m.send(dial);
    EXPECT_EQ(settle(), "");
    m.dev->set_dtr_rts(false, false);
    EXPECT_EQ(result(), NO_CARRIER);
}

TEST_F(modem_test, TheResultWaitsForTheDialTime) {
    test_clock clk;
    clock_scope cs(&clk);
    net_peer peer(true);
    // quick() is not used here, as its S40=0 would take away the dialing time this test is about.
    m.send("ATE0\r");
    ASSERT_TRUE(m.expect(OK));
    m.send("ATDT127.0.0.1:" + std::to_string(peer.port()) + "\r");
    ASSERT_TRUE(wait_until([&] {
        m.pump(5);
        return peer.snapshot().connected;
    }));
    EXPECT_EQ(settle(), "");  // connected, but a modem would still be training
    EXPECT_FALSE(m.dev->dcd());
    clk.advance_ms(6000);
    EXPECT_TRUE(m.expect("\r\nCONNECT 9600\r\n"));
    EXPECT_TRUE(m.dev->dcd());
}

TEST_F(modem_test, ConnectSpeedFollowsThePortSpeed) {
    net_peer peer(true);
    std::string dial = "ATDT127.0.0.1:" + std::to_string(peer.port()) + "\r";
    struct speed_case {
        int32_t port;
        const char* setup;
        std::string connect;
    };
    // In these rows a port speed without a result of its own gets the next lower one: 14400 gives
    // 9600, and 115200 gives 19200/ARQ. A 300 port has the plain CONNECT, as does X0 at 9600, and
    // V0 turns CONNECT 2400 into the number 10.
    const speed_case cases[] = {
        {300, "AT\r", "\r\nCONNECT\r\n"},
        {1200, "AT\r", "\r\nCONNECT 1200\r\n"},
        {2400, "AT\r", "\r\nCONNECT 2400\r\n"},
        {4800, "AT\r", "\r\nCONNECT 4800\r\n"},
        {14400, "AT\r", "\r\nCONNECT 9600\r\n"},
        {19200, "AT\r", "\r\nCONNECT 19200/ARQ\r\n"},
        {115200, "AT\r", "\r\nCONNECT 19200/ARQ\r\n"},
        {9600, "ATX0\r", "\r\nCONNECT\r\n"},
        {2400, "ATV0\r", "10\r"},
    };
    for (const auto& c : cases) {
        // Replacing the device also ends the call of the previous row, so one peer can serve the
        // rows in turn.
        m.dev = new_modem(c.port);
        quick();
        m.send(c.setup);
        // c.setup is a C string; wrapping it makes this compare the text and not the pointers.
        m.expect(std::string(c.setup) == "ATV0\r" ? "0\r" : OK);
        m.send(dial);
        EXPECT_TRUE(m.expect(c.connect)) << c.port << " " << m.got;
    }
}

// ---- online ----

TEST_F(modem_test, RemoteHangUpGivesNoCarrier) {
    net_peer peer(true);
    connect("ATDT127.0.0.1:" + std::to_string(peer.port()) + "\r");
    // The modem can report CONNECT before the host's side has taken the call, and the host must
    // have it before it sends and hangs up.
    ASSERT_TRUE(wait_until([&] {
        m.pump(5);
        return peer.snapshot().connected;
    }));
    peer.send("bye");
    peer.close_client();
    // What the host sent before hanging up is delivered first, with the result line directly after
    // it.
    EXPECT_TRUE(m.expect("bye" + NO_CARRIER));
    EXPECT_FALSE(m.dev->dcd());
    m.send("AT\r");
    EXPECT_TRUE(m.expect(OK));
}

TEST_F(modem_test, EscapeNeedsItsGuardTimesAndKeepsTheCall) {
    test_clock clk;
    clock_scope cs(&clk);
    net_peer peer(true);
    connect("ATDT127.0.0.1:" + std::to_string(peer.port()) + "\r");

    // Without the silence before it, "+++" is data.
    m.send("x+++");
    // The guard time is S12 in fiftieths of a second: the default 50 makes 1000 ms, so 1100 is
    // just past it. The x came with no time between it and the +++, which rules out the escape
    // however long the silence afterwards.
    clk.advance_ms(1100);
    EXPECT_EQ(settle(), "");
    m.send("ATH\r");
    EXPECT_TRUE(wait_until([&] {
        m.pump(5);
        return peer.snapshot().data == "x+++ATH\r";
    }));

    // With it, the modem returns to command mode and the call stays up.
    clk.advance_ms(1100);
    m.send("+++");
    EXPECT_EQ(settle(), "");  // the guard time after it has not passed yet
    // The settling above has already fed the +++ to the modem, so this time counts as the silence
    // after it.
    clk.advance_ms(1100);
    EXPECT_TRUE(m.expect(OK));
    EXPECT_TRUE(m.dev->dcd());
    EXPECT_FALSE(peer.snapshot().client_closed);
    m.send("ATH\r");
    // A hang-up by command answers OK, where one by the host or by DTR answers NO CARRIER.
    EXPECT_TRUE(m.expect(OK));
    EXPECT_FALSE(m.dev->dcd());
    EXPECT_TRUE(wait_until([&] { return peer.snapshot().client_closed; }));
}

TEST_F(modem_test, AtoReturnsToTheHeldCall) {
    test_clock clk;
    clock_scope cs(&clk);
    net_peer peer(true);
    connect("ATDT127.0.0.1:" + std::to_string(peer.port()) + "\r");
    ASSERT_TRUE(wait_until([&] { return peer.snapshot().connected; }));
    clk.advance_ms(1100);
    m.send("+++");
    clk.advance_ms(1100);
    ASSERT_TRUE(m.expect(OK));
    // These bytes must not mix with the answers to commands; the modem keeps them and delivers
    // them after the CONNECT that ATO brings.
    peer.send("while you were away");
    EXPECT_EQ(settle(), "");  // held back in command mode
    m.send("ATO\r");
    EXPECT_TRUE(m.expect("\r\nCONNECT 9600\r\n"));
    EXPECT_TRUE(m.expect("while you were away")) << m.got;
    m.send("back");
    EXPECT_TRUE(wait_until([&] {
        m.pump(5);
        return peer.snapshot().data.find("back") != std::string::npos;
    }));
}

TEST_F(modem_test, DtrDropHangsUpUnlessTold) {
    net_peer peer(true);
    std::string dial = "ATDT127.0.0.1:" + std::to_string(peer.port()) + "\r";
    connect(dial);
    m.dev->set_dtr_rts(false, false);
    EXPECT_TRUE(m.expect(NO_CARRIER));
    EXPECT_FALSE(m.dev->dcd());
    EXPECT_TRUE(wait_until([&] { return peer.snapshot().client_closed; }));

    // DTR goes up again so that there is a second drop to test; under &D0 that drop leaves the
    // call alone.
    m.dev->set_dtr_rts(true, true);
    m.send("AT&D0\r");
    ASSERT_TRUE(m.expect(OK));
    // Echo is still off and S40 still 0 from the first connect(), so the number can be dialed
    // directly.
    m.send(dial);
    ASSERT_TRUE(m.expect("\r\nCONNECT 9600\r\n"));
    m.dev->set_dtr_rts(false, false);
    EXPECT_EQ(settle(), "");
    EXPECT_TRUE(m.dev->dcd());
}

TEST_F(modem_test, PacingDeliversAtTheConnectSpeed) {
    net_peer peer(true);
    m.dev = new_modem(2400);
    quick();
    // S41=1 switches the pacing on. At ten bits a character, 2400 bits per second are 240
    // characters per second. The test measures real time, so it installs no test clock.
    m.send("ATS41=1 DT127.0.0.1:" + std::to_string(peer.port()) + "\r");
    ASSERT_TRUE(m.expect("\r\nCONNECT 2400\r\n"));
    std::string text(240, 'x');
    auto start = std::chrono::steady_clock::now();
    peer.send(text);
    ASSERT_TRUE(wait_until([&] {
        m.pump(5);
        return m.got.size() >= text.size();
    }));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(m.got, text);
    // 240 bytes at 240 characters a second take about a second; a loaded machine only adds.
    EXPECT_GE(took, std::chrono::milliseconds(600));
}

// ---- the TELNET: line ----

TEST(telnet_line, NegotiatesPassesEveryByteAndSendsBreak) {
    net_peer peer(true);
    std::string why;
    device_driver t;
    t.dev = line_open("TELNET:127.0.0.1:" + std::to_string(peer.port()), line_params{}, why);
    ASSERT_TRUE(t.dev) << why;
    // This line has no dialing and no command mode: opening it makes the connection, so carrier is
    // there at once.
    EXPECT_TRUE(t.dev->dcd());
    net_peer::seen s;
    ASSERT_TRUE(wait_until([&] {
        t.pump(5);
        s = peer.snapshot();
        // Waiting for WILL BINARY keeps the byte test out of NVT framing, where a carriage return
        // is sent with a NUL after it.
        return !s.ttype.empty() && s.naws_w >= 0 && s.will_binary;
    }));
    EXPECT_EQ(s.ttype, "ANSI");
    EXPECT_EQ(s.naws_h, 24);

    const std::string bytes = all_bytes();
    t.send(bytes);
    EXPECT_TRUE(wait_until([&] {
        t.pump(5);
        return peer.snapshot().data.size() >= bytes.size();
    }));
    EXPECT_EQ(peer.snapshot().data, bytes);
    peer.send(bytes);
    EXPECT_TRUE(wait_until([&] {
        t.pump(5);
        return t.got.size() >= bytes.size();
    }));
    EXPECT_EQ(t.got, bytes);

    t.dev->send_break(250);
    EXPECT_TRUE(wait_until([&] { return peer.snapshot().got_break; }));

    peer.close_client();
    EXPECT_TRUE(wait_until([&] {
        t.pump(5);
        // Without a modem in between, the hang-up is seen as the end of the input.
        return t.eof;
    }));
    EXPECT_FALSE(t.dev->dcd());
}

// A host that never agrees to binary mode gets NVT framing: CR goes as CR NUL, and the NUL
// after a received CR is dropped; IAC is doubled and undoubled either way.
TEST(telnet_line, KeepsNvtFramingOutsideBinaryMode) {
    net_peer peer(false);  // answers no negotiation at all
    std::string why;
    device_driver t;
    t.dev = open_telnet_device("127.0.0.1:" + std::to_string(peer.port()), why);
    ASSERT_TRUE(t.dev) << why;
    ASSERT_TRUE(wait_until([&] { return peer.snapshot().raw.size() > 0; }));
    std::string offers = peer.snapshot().raw;                   // what the client asked for
    EXPECT_NE(offers.find("\xff\xfb\x18"), std::string::npos);  // WILL TTYPE
    EXPECT_NE(offers.find("\xff\xfd\x00"), std::string::npos);  // DO BINARY
    t.send("a\rb\xff");
    EXPECT_TRUE(wait_until([&] {
        t.pump(5);
        // offers is the negotiation already sent, left out of the count and the comparison. The
        // four characters become six on the wire: a, CR, NUL, b, IAC, IAC.
        return peer.snapshot().raw.size() >= offers.size() + 6;
    }));
    EXPECT_EQ(peer.snapshot().raw.substr(offers.size()), std::string("a\r\0b\xff\xff", 6));
    peer.send(std::string("x\r\0y\xff\xffz", 7));
    // Seven bytes go out and five are delivered: the NUL after the CR is dropped and the two IACs
    // count as one. The explicit length keeps the string from ending at that NUL.
    EXPECT_TRUE(wait_until([&] {
        t.pump(5);
        return t.got.size() >= 5;
    }));
    EXPECT_EQ(t.got, "x\ry\xffz");
}

TEST(telnet_line, ReportsWhyItCannotConnect) {
    std::string why;
    EXPECT_FALSE(open_telnet_device("127.0.0.1:" + std::to_string(refused_port()), why));
    EXPECT_NE(why.find("refused"), std::string::npos) << why;
    // Port 0 is turned down as a malformed address, so the message names the expected form instead
    // of a failed connection.
    EXPECT_FALSE(open_telnet_device("127.0.0.1:0", why));
    EXPECT_NE(why.find("host:port"), std::string::npos) << why;
}

TEST(telnet_line, DtrDropHangsUp) {
    net_peer peer(true);
    std::string why;
    auto d = open_telnet_device("127.0.0.1:" + std::to_string(peer.port()), why);
    ASSERT_TRUE(d) << why;
    ASSERT_TRUE(wait_until([&] { return peer.snapshot().connected; }));
    // There is no result line to wait for here: carrier is gone as soon as the call returns,
    // without pumping.
    d->set_dtr_rts(false, false);
    EXPECT_FALSE(d->dcd());
    EXPECT_TRUE(wait_until([&] { return peer.snapshot().client_closed; }));
}

// ---- handed over to the program started in this one's place (a door run) ----

bool close_on_exec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

int handed_fd(const std::string& handover) {
    int fd = -2;
    // -2 means that the text holds no number, which keeps it apart from the modem's own -1 for
    // having no call.
    return std::sscanf(handover.c_str(), "MODEM %d", &fd) == 1 ? fd : -2;
}

// What exec leaves the next program: the call's socket open under a number of its own, the
// modem's state read back through its file's text, the old modem gone without a word to the
// host.
void take_over(device_driver& m, const std::string& dir, modem_state& st) {
    // handover() comes first: it makes the socket survive exec, and the state fetched afterwards
    // has to name that same descriptor.
    std::string h = m.dev->handover();
    int fd = handed_fd(h);
    ASSERT_GE(fd, 0) << h;
    EXPECT_FALSE(close_on_exec(fd));
    ASSERT_TRUE(m.dev->handover_state(st));
    EXPECT_EQ(st.fd, fd);
    modem_state back;
    // The adopted modem gets the parsed copy and not st itself, so a field lost in the text form
    // shows up in the tests that use this helper.
    ASSERT_EQ(modem_data_parse(modem_data_format(st), back), 0);
    // The duplicate must exist before the old modem is destroyed: it keeps the connection open, so
    // the host sees no hang-up. Its number differs from st.fd, so the new modem has to take the
    // descriptor from the handover text.
    int kept = dup(fd);
    ASSERT_GE(kept, 0);
    m.dev.reset();
    std::string why;
    m.dev = line_adopt("MODEM " + std::to_string(kept), "MODEM", why, &back, dir);
    ASSERT_TRUE(m.dev) << why;
    EXPECT_TRUE(close_on_exec(kept));  // private again to the program that took it
    line_params p;
    p.speed = 9600;
    m.dev->set_params(p);
}

TEST_F(modem_test, HandedOverOnlineTheCallGoesOnWithItsTelnetOptions) {
    net_peer peer(true);
    connect("ATDT127.0.0.1:" + std::to_string(peer.port()) + "\r");
    // Binary mode must be agreed both ways before the handover, or the state would record options
    // still open and the byte test would run under NVT framing.
    ASSERT_TRUE(wait_until([&] {
        m.pump(5);
        net_peer::seen s = peer.snapshot();
        return s.will_binary && s.do_binary && !s.ttype.empty();
    }));
    modem_state st;
    take_over(m, dir, st);
    EXPECT_TRUE(st.online);
    EXPECT_TRUE(st.telnet);
    EXPECT_TRUE(st.rx_binary);
    EXPECT_TRUE(st.tx_binary);
    EXPECT_EQ(st.remote, "127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(st.connect_speed, 9600);
    EXPECT_TRUE(m.dev->dcd());

    // Binary both ways, as agreed before: every byte passes, IAC escaped on the wire.
    const std::string bytes = all_bytes();
    peer.send(bytes);
    EXPECT_TRUE(wait_until([&] {
        m.pump(5);
        return m.got.size() >= bytes.size();
    }));
    EXPECT_EQ(m.got, bytes);
    // The call is the same one, so the host still has what it received before; the new bytes are
    // counted and compared from there.
    std::string before = peer.snapshot().data;
    m.send(bytes);
    EXPECT_TRUE(wait_until([&] {
        m.pump(5);
        return peer.snapshot().data.size() >= before.size() + bytes.size();
    }));
    EXPECT_EQ(peer.snapshot().data, before + bytes);
    EXPECT_FALSE(peer.snapshot().client_closed);
}

TEST_F(modem_test, HandedOverInCommandModeKeepsTheHeldCallAndTheSettings) {
    test_clock clk;
    clock_scope cs(&clk);
    net_peer peer(true);
    quick();
    // connect() runs quick() once more, but that sets echo and S40 alone, so S7=33 and X1 last
    // until the handover.
    m.send("ATS7=33 X1\r");
    ASSERT_TRUE(m.expect(OK)) << m.got;
    connect("ATDT127.0.0.1:" + std::to_string(peer.port()) + "\r");
    ASSERT_TRUE(wait_until([&] { return peer.snapshot().connected; }));
    clk.advance_ms(1100);
    m.send("+++");
    clk.advance_ms(1100);
    ASSERT_TRUE(m.expect(OK));
    m.send("ATS7?\r");  // A/ repeats this after the door
    ASSERT_TRUE(m.expect("\r\n033\r\n" + OK));

    modem_state st;
    // Besides the registers, the last command line and the pause in delivering data have to
    // survive; A/ and ATO below check them.
    take_over(m, dir, st);
    EXPECT_FALSE(st.online);
    EXPECT_EQ(st.xlevel, 1);
    EXPECT_FALSE(st.echo);
    EXPECT_TRUE(m.dev->dcd());  // the held call is still a carrier
    peer.send("while away");
    EXPECT_EQ(settle(), "");  // held back in command mode, as before the door
    m.send("A/");
    EXPECT_TRUE(m.expect("\r\n033\r\n" + OK)) << m.got;
    m.send("ATO\r");
    EXPECT_TRUE(m.expect("\r\nCONNECT 9600\r\n")) << m.got;
    EXPECT_TRUE(m.expect("while away")) << m.got;
    EXPECT_EQ(peer.snapshot().data.find("ATS7"), std::string::npos);  // commands stay local
}

// The host hung up while the door ran: the modem that takes the call over finds it gone.
TEST_F(modem_test, HandedOverACallTheHostEndedMeanwhileIsNoCarrier) {
    for (bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "command mode");
        test_clock clk;
        clock_scope cs(&clk);
        m.dev = new_modem(9600);
        net_peer peer(true);
        connect("ATDT127.0.0.1:" + std::to_string(peer.port()) + "\r");
        ASSERT_TRUE(wait_until([&] { return peer.snapshot().connected; }));
        if (!online) {
            clk.advance_ms(1100);
            m.send("+++");
            clk.advance_ms(1100);
            ASSERT_TRUE(m.expect(OK));
        }
        modem_state st;
        std::string h = m.dev->handover();
        ASSERT_TRUE(m.dev->handover_state(st));
        int kept = dup(handed_fd(h));
        // The old modem is gone before the host hangs up, so the new one is the first that can
        // notice. take_over() adopts straight after this step and leaves no room for the hang-up.
        m.dev.reset();
        peer.close_client();
        std::string why;
        m.dev = line_adopt("MODEM " + std::to_string(kept), "MODEM", why, &st, dir);
        ASSERT_TRUE(m.dev) << why;
        // The loss is reported in command mode as well, without waiting for an ATO.
        EXPECT_TRUE(m.expect(NO_CARRIER)) << m.got;
        EXPECT_FALSE(m.dev->dcd());
        m.got.clear();
    }
}

// Without a call (or with one still dialing) the modem comes back in command mode; a call
// whose socket did not come through is NO CARRIER.
TEST_F(modem_test, HandedOverWithoutACallComesBackInCommandMode) {
    silent_host silent;
    quick();
    m.send("ATDT127.0.0.1:" + std::to_string(silent.port) + "\r");
    // The silent host has not answered, so the call is still being dialed. An unfinished
    // connection is not handed over: the modem gives -1 as for no call.
    std::string h = m.dev->handover();
    EXPECT_EQ(h, "MODEM -1");
    modem_state st;
    ASSERT_TRUE(m.dev->handover_state(st));
    EXPECT_EQ(st.fd, -1);
    EXPECT_FALSE(st.online);

    // A missing number counts like -1. 99999 plays a descriptor that is not open, a call lost on
    // the way, so that row alone starts with NO CARRIER. The three rows share st, whose own fd is
    // -1, so the difference comes from the handover text.
    struct {
        const char* handover;
        std::string first;
    } rows[] = {
        {"MODEM -1", ""},
        {"MODEM", ""},
        {"MODEM 99999", NO_CARRIER},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.handover);
        std::string why;
        m.dev = line_adopt(r.handover, "MODEM", why, &st, dir);
        ASSERT_TRUE(m.dev) << why;
        EXPECT_FALSE(m.dev->dcd());
        EXPECT_EQ(settle(), r.first);
        m.send("AT\r");
        EXPECT_TRUE(m.expect(OK)) << m.got;  // the echo stayed off
    }
}

}  // namespace
