// The telnet layer against a host that negotiates without end and never reads: the answers
// it is owed stay within their bound, the data it sends still comes through, and once it
// reads again the answers flow.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/line_telnet.h"

namespace {

constexpr char IAC = char(255), DO = char(253), DONT = char(254), WILL = char(251),
               WONT = char(252);

// Commands each of which wants an answer: options we refuse, asked for and withdrawn, and our
// own options switched on and off.
std::string storm_round() {
    std::string s;
    for (int opt = 100; opt < 140; ++opt) s += {IAC, DO, char(opt), IAC, WILL, char(opt)};
    s += {IAC, DONT, char(3), IAC, DO, char(3), IAC, WONT, char(0), IAC, WILL, char(0)};
    return s;
}

// Writes as much as the socket takes now; returns the bytes written.
size_t push_some(int fd, const std::string& s, size_t from) {
    ssize_t n = send(fd, s.data() + from, s.size() - from, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? size_t(n) : 0;
}

TEST(telnet_storm, answers_to_a_host_that_never_reads_stay_bounded) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int host = sv[1];
    net_link link(sv[0], true);
    std::string round = storm_round();
    std::string data = "hello from the board";
    size_t most = 0, storm_bytes = 0;
    uint8_t buf[4096];
    std::string got;
    // About 10 MB of negotiation: a hundred times what the bound and the socket hold.
    for (int r = 0; r < 40000; ++r) {
        const std::string& s = r == 20000 ? data : round;
        size_t off = 0;
        while (off < s.size()) {
            off += push_some(host, s, off);
            ASSERT_TRUE(link.fill()) << "the connection must stay up";
            while (link.available())
                got.append(reinterpret_cast<char*>(buf), link.take(buf, sizeof buf));
            most = std::max(most, link.pending_out());
        }
        storm_bytes += s.size();
    }
    while (link.fill() && link.available())
        got.append(reinterpret_cast<char*>(buf), link.take(buf, sizeof buf));
    EXPECT_GT(storm_bytes, 9u * 1024 * 1024);
    EXPECT_LE(most, NET_OUT_MAX);
    EXPECT_TRUE(link.stalled());
    EXPECT_EQ(got, data);  // negotiation is framing: only the data comes through
    // The host reads again: what was owed goes out and the link is no longer stalled.
    for (int i = 0; i < 10000 && (link.pending_out() || link.stalled()); ++i) {
        char sink[65536];
        while (recv(host, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        link.flush();
    }
    EXPECT_EQ(link.pending_out(), 0u);
    EXPECT_FALSE(link.stalled());
    close(host);
}

// The program's own data is never dropped by the bound, even behind a full backlog.
TEST(telnet_storm, data_from_the_program_is_kept_while_answers_are_dropped) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int host = sv[1];
    net_link link(sv[0], true);
    std::string round = storm_round();
    for (int r = 0; r < 20000 && !link.stalled(); ++r) {
        size_t off = 0;
        while (off < round.size()) {
            off += push_some(host, round, off);
            ASSERT_TRUE(link.fill());
        }
    }
    ASSERT_TRUE(link.stalled());
    size_t before = link.pending_out();
    std::string mine(3000, 'm');
    ASSERT_TRUE(link.put(reinterpret_cast<const uint8_t*>(mine.data()), mine.size()));
    EXPECT_EQ(link.pending_out(), before + mine.size());
    // Everything the host reads now ends with our data, whole.
    std::string heard;
    for (int i = 0; i < 10000 && link.pending_out(); ++i) {
        char sink[65536];
        ssize_t n;
        while ((n = recv(host, sink, sizeof sink, MSG_DONTWAIT)) > 0) heard.append(sink, size_t(n));
        link.flush();
    }
    char sink[65536];
    ssize_t n;
    while ((n = recv(host, sink, sizeof sink, MSG_DONTWAIT)) > 0) heard.append(sink, size_t(n));
    ASSERT_GE(heard.size(), mine.size());
    EXPECT_EQ(heard.substr(heard.size() - mine.size()), mine);
    close(host);
}

}  // namespace
