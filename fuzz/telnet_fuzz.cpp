// Arbitrary bytes from a telnet or raw TCP host: the link never crashes, hands out no more
// than it was asked for nor more than one read brought, sends its negotiation answers and our
// own bytes at once to a host that reads (nothing stays queued), and a raw link passes every
// byte through unchanged.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "config/settings.h"
#include "fuzz_support.h"
#include "platform/line_telnet.h"

namespace {

// Reads what the link sent to the host, so that its socket never fills.
void drain(int fd) {
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte: telnet or raw, and the dialect told as the terminal type.
    bool telnet = (data[0] & 1) == 0;
    settings_flags.vt100 = (data[0] & 2) != 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    int host = sv[1];
    std::string received;
    {
        net_link link(sv[0], telnet);
        // The host's bytes in bursts split at each 0xFE (the 0xFE itself is sent too, so the
        // telnet layer sees every byte value); between bursts the program sends a little back.
        size_t i = 1;
        while (i < size && !link.dead()) {
            size_t j = i;
            while (j < size && data[j] != 0xFE && j - i < 4096) ++j;
            if (j < size) ++j;
            ssize_t w = ::send(host, data + i, j - i, MSG_NOSIGNAL);
            if (w < 0) break;
            i = j;
            while (link.fill() && link.available()) {
                fuzz::check(link.available() <= 4096, "more decoded than one read brought");
                uint8_t buf[100];
                size_t want = 1 + (received.size() % 99);
                size_t got = link.take(buf, want);
                fuzz::check(got <= want, "took more than asked for");
                received.append(reinterpret_cast<const char*>(buf), got);
            }
            static const uint8_t reply[] = {'o', 'k', '\r', 0xFF, '\n'};
            link.put(reply, sizeof reply);
            link.send_break();
            fuzz::check(link.dead() || link.pending_out() == 0,
                        "bytes left queued for a host that reads");
            drain(host);
        }
        if (!telnet && !link.dead() && i >= size)
            fuzz::check(received == std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                        "a raw link changed the bytes");
        link.peer_closed();
    }
    drain(host);
    close(host);
    return 0;
}
