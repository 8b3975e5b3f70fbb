/*
 * Runs a loopback TCP server, plain or telnet, on its own thread and records what the client does,
 * so a test can drive a connection and inspect it. The thread accepts one client at a time and
 * feeds its bytes through libtelnet, whose callback fills the record and writes replies to the
 * socket. The test's thread and the server thread share the client, the telnet state and the
 * record under one mutex. The rest gives tests ports that refuse or never answer, and a loop that
 * pumps a line device until expected text arrives.
 */
#include "modem/net_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Binds with port 0, so the kernel picks a free port and getsockname reads it back. On failure it
// returns -1 and leaves port unchanged.
int listen_on(int backlog, int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    return fd;
}

// Each row gives the option, whether this side offers it, and whether the client may enable it.
// ECHO, for example, is done here and refused from the client. The -1 row ends the table.
const telnet_telopt_t server_opts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {-1, 0, 0}};
}  // namespace

net_peer::net_peer(bool telnet) : telnet_(telnet) {
    listen_fd_ = listen_on(4, port_);
    // Started last, once the socket listens and port_ is set, so port() is valid as soon as the
    // constructor returns.
    thread_ = std::thread([this] { run(); });
}

net_peer::~net_peer() {
    stop_ = true;
    // Join before taking mu_: run() locks it on each pass, so joining with it held could deadlock.
    thread_.join();
    std::lock_guard<std::mutex> g(mu_);
    drop_client_locked();
    if (listen_fd_ >= 0) close(listen_fd_);
}

// libtelnet calls this synchronously from inside telnet_recv, telnet_send and telnet_negotiate.
// Locking mu_ here would therefore deadlock.
void net_peer::on_event(telnet_t* t, telnet_event_t* ev, void* self) {
    auto* p = static_cast<net_peer*>(self);  // called with mu_ held
    seen& s = p->seen_;
    switch (ev->type) {
        case TELNET_EV_DATA:
            s.data.append(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_SEND:
            if (p->client_ >= 0 &&
                ::send(p->client_, ev->data.buffer, ev->data.size, MSG_NOSIGNAL) < 0) {
            }
            break;
        case TELNET_EV_WILL:
            if (ev->neg.telopt == TELNET_TELOPT_BINARY) s.will_binary = true;
            // The terminal type may be requested only once the client has agreed to the option;
            // its reply arrives as TELNET_EV_TTYPE.
            if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(t);
            break;
        case TELNET_EV_DO:
            if (ev->neg.telopt == TELNET_TELOPT_BINARY) s.do_binary = true;
            if (ev->neg.telopt == TELNET_TELOPT_ECHO) s.do_echo = true;
            if (ev->neg.telopt == TELNET_TELOPT_SGA) s.do_sga = true;
            break;
        case TELNET_EV_TTYPE:
            if (ev->ttype.cmd == TELNET_TTYPE_IS) s.ttype = ev->ttype.name;
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
                // Width and height are big-endian 16-bit values: bytes 1, 44, 0, 24 give 300 by
                // 24. The unsigned view keeps bytes above 127 from turning negative.
                auto* b = reinterpret_cast<const unsigned char*>(ev->sub.buffer);
                s.naws_w = b[0] * 256 + b[1];
                s.naws_h = b[2] * 256 + b[3];
            }
            break;
        case TELNET_EV_IAC:
            if (ev->iac.cmd == TELNET_BREAK) s.got_break = true;
            break;
        default:
            break;
    }
}

// The caller holds mu_. Resetting both handles makes a repeated call harmless, and seen_ survives
// for later snapshots.
void net_peer::drop_client_locked() {
    if (tn_) telnet_free(tn_);
    tn_ = nullptr;
    if (client_ >= 0) close(client_);
    client_ = -1;
}

void net_peer::run() {
    while (!stop_) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> g(mu_);
            p[1].fd = client_;
        }
        // Polls without the lock so send() and snapshot() can proceed. The 10 ms limit bounds how
        // long stop_ or a changed client goes unnoticed; a descriptor of -1 is ignored.
        poll(p, 2, 10);
        std::lock_guard<std::mutex> g(mu_);
        if (p[0].revents & POLLIN) {
            int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                drop_client_locked();
                // Must be set before the negotiation below, which sends its bytes through on_event
                // to client_.
                client_ = c;
                seen_ = seen{};
                seen_.connected = true;
                if (telnet_) {
                    tn_ = telnet_init(server_opts, &net_peer::on_event, 0, this);
                    telnet_negotiate(tn_, TELNET_WILL, TELNET_TELOPT_ECHO);
                    telnet_negotiate(tn_, TELNET_WILL, TELNET_TELOPT_SGA);
                    telnet_negotiate(tn_, TELNET_WILL, TELNET_TELOPT_BINARY);
                    telnet_negotiate(tn_, TELNET_DO, TELNET_TELOPT_BINARY);
                    telnet_negotiate(tn_, TELNET_DO, TELNET_TELOPT_TTYPE);
                    telnet_negotiate(tn_, TELNET_DO, TELNET_TELOPT_NAWS);
                }
            }
        }
        // The client may have been dropped or replaced since the poll, so its result counts only
        // if the descriptor still matches.
        if (client_ >= 0 && p[1].fd == client_ && (p[1].revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            ssize_t r = recv(client_, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) {
                seen_.raw.append(buf, size_t(r));
                if (tn_)
                    telnet_recv(tn_, buf, size_t(r));
                else
                    seen_.data.append(buf, size_t(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Set only when the client's end closes or fails, not when the test calls
                // close_client().
                seen_.client_closed = true;
                drop_client_locked();
            }
        }
    }
}

// In telnet mode the bytes pass through libtelnet, which doubles any 255, and leave through
// on_event. With no client they are dropped.
void net_peer::send(const std::string& bytes) {
    std::lock_guard<std::mutex> g(mu_);
    if (tn_)
        telnet_send(tn_, bytes.data(), bytes.size());
    else if (client_ >= 0 && ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
    }
}

void net_peer::close_client() {
    std::lock_guard<std::mutex> g(mu_);
    drop_client_locked();
}

net_peer::seen net_peer::snapshot() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
}

// Checks cond before the deadline, so a condition that already holds succeeds even with a limit of
// 0.
bool wait_until(const std::function<bool()>& cond, int limit_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int refused_port() {
    int port = 0;
    int fd = listen_on(1, port);
    close(fd);  // nothing listens there now
    return port;
}

silent_host::silent_host() {
    fd = listen_on(0, port);
    // Fill the accept queue: once a connect stays pending, the queue is full.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    while (nfill < 8) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Stored before connecting, so the destructor also closes the attempt left pending.
        // Nothing accepts these connections, which keeps the queue occupied.
        fillers[nfill++] = c;
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{c, POLLOUT, 0};
        if (poll(&p, 1, 300) == 0) break;
    }
}

silent_host::~silent_host() {
    for (int i = 0; i < nfill; ++i) close(fillers[i]);
    close(fd);
}

void device_driver::pump(int poll_ms) {
    pollfd p{dev->fd(), POLLIN, 0};
    poll(&p, 1, poll_ms);
    uint8_t buf[4096];
    for (;;) {
        ssize_t n = dev->read(buf, sizeof buf);
        // Negative means the line has ended; zero only means nothing more to read now.
        if (n < 0) eof = true;
        if (n <= 0) break;
        got.append(reinterpret_cast<char*>(buf), size_t(n));
    }
    dev->tick();
}

void device_driver::send(const std::string& s) {
    size_t off = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (off < s.size() && std::chrono::steady_clock::now() < end) {
        ssize_t w = dev->write(reinterpret_cast<const uint8_t*>(s.data()) + off, s.size() - off);
        if (w < 0) return;
        off += size_t(w);
        // Pumping between partial writes keeps incoming bytes moving into got while the device
        // makes room.
        if (off < s.size()) pump(2);
    }
}

bool device_driver::expect(const std::string& text, int limit_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        size_t at = got.find(text);
        if (at != std::string::npos) {
            // Text before the match is discarded too: with got "ab OK cd", expecting "OK" leaves "
            // cd". On timeout got is kept.
            got.erase(0, at + text.size());
            return true;
        }
        if (std::chrono::steady_clock::now() > end) return false;
        pump();
    }
}
