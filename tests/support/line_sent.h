// What the program has sent to the far end of an in-process line (the peer descriptor). The
// line only moves on as the far end reads, so read until the transmit ring is empty and the
// line has been quiet for a while.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <string>

#include "serial/driver.h"

inline std::string read_sent(int peer) {
    std::string out;
    char buf[4096];
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 2000; ++rounds) {
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
            quiet = 0;
        } else if (tx_pending() == 0) {
            ++quiet;
        }
    }
    return out;
}
