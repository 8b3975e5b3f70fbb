// What the emulator sends back to the host (device status, attributes, the ACK of the
// skip-disconnect request), read at the far end of an in-process line.
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "platform/line.h"
#include "terminal_support.h"

namespace {

// Checks the bytes the emulator sends back to the host in reply to certain sequences. The fixture
// opens one end of a line as the com device and holds the other end's descriptor in peer; a test
// feeds host output straight to the emulator and collects the reply with received(). The base
// fixture is set up first and torn down last, so the line lives within it.
class terminal_host_test : public terminal_test {
  protected:
    // -1 means no far end yet; TearDown runs even when the assertion in SetUp fails, so it tests
    // for this before closing.
    int peer = -1;
    void SetUp() override {
        terminal_test::SetUp();
        ASSERT_EQ(com_open_device(make_peer_line(peer)), 0);
    }
    void TearDown() override {
        com_close();
        if (peer >= 0) close(peer);
        terminal_test::TearDown();
    }
    // What the far end received, waiting (on the real clock) until `want` bytes came.
    std::string received(size_t want) {
        std::string got;
        // At most 200 polls of 25 ms, about 5 s, so a missing answer ends as a failed comparison
        // and not as a hang.
        for (int tries = 0; tries < 200 && got.size() < want; ++tries) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 25) > 0) {
                char buf[256];
                // One read may bring more than `want`; the surplus is kept, so unexpected bytes
                // spoil the comparison.
                ssize_t n = read(peer, buf, sizeof buf);
                if (n > 0) got.append(buf, size_t(n));
            }
        }
        return got;
    }
};

struct answer_case {
    const char* name;
    bool vt100;
    std::string input;
    std::string answer;
};

TEST_F(terminal_host_test, answers_table) {
    const std::vector<answer_case> cases = {
        {"status report, row first", false, "\033[5;10H\033[6n", "\033[5;10R"},
        {"status report whatever the parameter", true, "\033[5;10H\033[5n", "\033[5;10R"},
        {"status report in origin mode counts from the region", true,
         "\033[5;20r\033[?6h\033[3;4H\033[6n\033[?6l\033[r", "\033[3;4R"},
        {"size probe by far moves, ANSI", false, "\033[2J\033[255B\033[255C\033[6n", "\033[24;80R"},
        {"size probe by far moves, VT-100", true, "\033[2J\033[255B\033[255C\033[6n",
         "\033[24;80R"},
        {"size probe by a far position, ANSI", false, "\033[999;999H\033[6n", "\033[24;80R"},
        {"size probe by a far position, VT-100", true, "\033[999;999H\033[6n", "\033[24;80R"},
        {"size probe in origin mode answers the region's size", true,
         "\033[5;20r\033[?6h\033[999;999H\033[6n\033[?6l\033[r", "\033[16;80R"},
        {"device attributes", true, "\033[c", "\033[?6c"},
        {"identify", true, "\033Z", "\033[?6c"},
        {"attributes with a parameter are not answered", true, "\033[1c", ""},
        {"ANSI status report inside music is a note", false, "\033[MFn\x0e", ""},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        dialect(c.vt100);
        feed(c.input);
        // A marker after each case proves that nothing else was sent before it.
        host_send("|");
        // One byte more than the answer, for the marker.
        EXPECT_EQ(received(c.answer.size() + 1), c.answer + "|");
        // Puts back the full region and turns origin mode off before the next case.
        settings_apply();
    }
}

TEST_F(terminal_host_test, answers_are_captured) {
    feed("\033[2;3H\033[6n");
    EXPECT_EQ(received(6), "\033[2;3R");
    EXPECT_EQ(captured_bytes, "\033[2;3R");
}

TEST_F(terminal_host_test, skip_disconnect_request_is_acknowledged) {
    for (bool vt : {true, false}) {
        // Cleared in each round, so the second dialect has to set the flag itself.
        skip_disconnect = 0;
        dialect(vt);
        feed("\033{b");
        EXPECT_EQ(received(1), "\x06");
        EXPECT_EQ(skip_disconnect, 1);
        EXPECT_EQ(term_state.escape, 0);
    }
}

}  // namespace
