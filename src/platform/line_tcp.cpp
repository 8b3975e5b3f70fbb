// TCP:host:port - a plain TCP connection; carrier while it is connected.
#include "platform/line_tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line.h"

// Without brackets a colon splits host from port if it is the sole one: "bbs:2323" gives "bbs" and
// 2323, while a bare "::1" stays whole and keeps default_port. With brackets, "[::1]:23" gives
// "::1" and 23.
bool split_host_port(const std::string& hp, int default_port, std::string& host, int& port) {
    host = hp;
    port = default_port;
    if (!hp.empty() && hp[0] == '[') {  // [v6]:port
        size_t e = hp.find(']');
        if (e == std::string::npos) return false;
        host = hp.substr(1, e - 1);
        if (e + 1 < hp.size() && hp[e + 1] == ':') port = std::atoi(hp.c_str() + e + 2);
    } else {
        size_t c = hp.rfind(':');
        if (c != std::string::npos && hp.find(':') == c) {
            host = hp.substr(0, c);
            port = std::atoi(hp.c_str() + c + 1);
        }
    }
    // atoi gives 0 for text that is no number, so "host:" fails here. A default_port of 0 makes
    // the port mandatory in the same way.
    return !host.empty() && port > 0 && port < 65536;
}

// Tries the resolved addresses in the resolver's order and keeps the first that connects. Each
// address gets its own wait of up to timeout_ms, and err ends up with the reason of the last one
// that failed while connecting.
int tcp_connect(const std::string& host, int port, int timeout_ms, int& err, bool& not_found,
                bool (*abort_check)()) {
    not_found = false;
    err = 0;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* res = nullptr;
    std::string ps = std::to_string(port);
    if (getaddrinfo(host.c_str(), ps.c_str(), &hints, &res) != 0 || !res) {
        not_found = true;
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = res; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        // A non-blocking connect goes on in the background. The wait is cut into 50 ms slices so
        // that abort_check gets its turn between them.
        if (errno == EINPROGRESS) {
            int waited = 0;
            int r = 0;
            pollfd p{fd, POLLOUT, 0};
            while (waited < timeout_ms) {
                r = poll(&p, 1, 50);
                if (r != 0) break;
                waited += 50;
                if (abort_check && abort_check()) {
                    err = ECANCELED;
                    close(fd);
                    freeaddrinfo(res);
                    return -1;
                }
            }
            if (r > 0) {
                // Writable means the attempt is over, not that it succeeded; SO_ERROR holds the
                // result, 0 for a connection.
                int so = 0;
                socklen_t sl = sizeof so;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &sl);
                if (so == 0) break;
                err = so;
            } else {
                err = ETIMEDOUT;
            }
        } else {
            err = errno;
        }
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd >= 0) {
        int one = 1;
        // Keystrokes are small writes; without this they could be held back until earlier data is
        // acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Keep the socket's own queue small: the transmit ring is the queue.
        int sndbuf = 8192;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    }
    return fd;
}

namespace {
// Owns the socket. An fd_ of -1 is the hung-up state: carrier reads as lost, reads and writes
// return -1, and nothing in this class leaves that state again.
class tcp_device : public line_device {
public:
    tcp_device(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~tcp_device() override {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const override { return fd_; }
    ssize_t read(uint8_t* buf, size_t n) override {
        if (fd_ < 0) return -1;
        ssize_t r = ::recv(fd_, buf, n, MSG_DONTWAIT);
        if (r > 0) return r;
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        // Reached when recv returns 0, the far end's orderly close, or on a real error. "Nothing
        // yet" has already returned 0 above, so callers can tell a quiet line from a lost one.
        hang_up();
        return -1;
    }
    ssize_t write(const uint8_t* buf, size_t n) override {
        if (fd_ < 0) return -1;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that could end the process. The count returned may be less than n, and the caller keeps
        // the rest.
        ssize_t r = ::send(fd_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        return r;
    }
    // Only what has not been sent yet: bytes in flight waiting for their acknowledgement
    // would hold uploads to one small chunk per round trip over a real network.
    int out_queued() override {
        int q = 0;
        return fd_ >= 0 && ioctl(fd_, SIOCOUTQNSD, &q) == 0 ? q : 0;
    }
    bool dcd() override { return fd_ >= 0; }
    void set_dtr_rts(bool dtr, bool) override {
        // Dropping DTR hangs up as it would on a modem. Raising it later does not reconnect.
        if (!dtr) hang_up();
    }
    std::string describe() const override { return "TCP:" + name_; }
    std::string handover() override {
        if (fd_ < 0) return "";
        keep_across_exec(fd_);
        // For descriptor 7 this gives "TCP 7". The socket stays open in this object too.
        return "TCP " + std::to_string(fd_);
    }

private:
    void hang_up() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd_;
    std::string name_;
};
}  // namespace

// Takes ownership of a socket that is already connected. Reads and writes pass MSG_DONTWAIT
// themselves, so they do not depend on the descriptor's non-blocking flag.
std::unique_ptr<line_device> adopt_tcp_device(int fd, const std::string& hostport) {
    return std::make_unique<tcp_device>(fd, hostport);
}

std::unique_ptr<line_device> open_tcp_device(const std::string& hostport, bool telnet,
                                             std::string& why) {
    if (telnet) return open_telnet_device(hostport, why);
    std::string host;
    int port;
    if (!split_host_port(hostport, 0, host, port)) {  // a raw TCP line names its port
        why = "TCP:" + hostport + ": expected host:port";
        return nullptr;
    }
    int err;
    bool nf;
    // Blocks the caller while connecting. On failure nf is looked at first, because err stays 0
    // when the name did not resolve.
    int fd = tcp_connect(host, port, 10000, err, nf, line_connect_abort);
    if (fd < 0) {
        why = "TCP:" + hostport + ": " + (nf ? "unknown host" : std::strerror(err));
        return nullptr;
    }
    return std::make_unique<tcp_device>(fd, hostport);
}
