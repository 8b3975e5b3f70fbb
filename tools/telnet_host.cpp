// A telnet host for tests: listens on 127.0.0.1, takes one call and runs a shell command whose
// standard input and output are that call, as a BBS runs a transfer program for its caller.
//   telnet_host [-n] PORT_FILE COMMAND
// The port it listens on is written to PORT_FILE (whole, once it listens). It speaks the
// little of telnet a host must: it offers and accepts 8-bit data (BINARY) and no go-ahead
// (SGA) both ways and refuses every other option, doubles IAC (0xFF) in what it sends and
// undoubles it in what it gets, and drops negotiations and subnegotiations from the data.
// Outside binary mode a CR goes out as CR NUL and the NUL after a CR that comes in is dropped.
// -n refuses BINARY too, so both ways run in that plain mode.
// It is written apart from the client's telnet code on purpose: a fault in one is not hidden
// by the same fault in the other. It ends with the command (exit status 0 when the command
// succeeded), when nobody calls within two minutes, or after ten minutes whatever happens.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t BINARY = 0, SGA = 3;
constexpr size_t BUFFERED_MAX = 65536;  // what is held for a side that does not read

bool refuse_binary = false;

bool accepted(uint8_t opt) { return opt == SGA || (opt == BINARY && !refuse_binary); }

// One side of one option: on, or asked for and not yet answered.
struct option_side {
    bool on = false, asked = false;
};

struct telnet_state {
    option_side mine[256], his[256];  // mine: WILL/WONT from us; his: from the caller
    enum { DATA, CMD, OPT, SUB, SUB_CMD } at = DATA;
    uint8_t verb = 0;
    bool last_cr = false;
    std::string to_net, to_child;

    bool tx_binary() const { return mine[BINARY].on; }
    bool rx_binary() const { return his[BINARY].on; }

    void say(uint8_t v, uint8_t opt) {
        to_net += char(IAC);
        to_net += char(v);
        to_net += char(opt);
    }
    void ask(uint8_t v, uint8_t opt) {
        (v == WILL ? mine : his)[opt].asked = true;
        say(v, opt);
    }
    // WILL/WONT from the caller (his side) or DO/DONT (our side); positive is WILL or DO.
    void negotiate(uint8_t v, uint8_t opt) {
        bool positive = v == WILL || v == DO;
        option_side& s = (v == WILL || v == WONT) ? his[opt] : mine[opt];
        uint8_t yes = (v == WILL || v == WONT) ? DO : WILL;
        uint8_t no = (v == WILL || v == WONT) ? DONT : WONT;
        if (positive) {
            if (s.on) return;
            if (!accepted(opt)) {
                if (!s.asked) say(no, opt);
                s.asked = false;
                return;
            }
            if (!s.asked) say(yes, opt);
            s.on = true;
            s.asked = false;
        } else {
            bool answer = s.on && !s.asked;
            s.on = s.asked = false;
            if (answer) say(no, opt);
        }
    }
    void from_net(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint8_t c = p[i];
            switch (at) {
                case DATA:
                    if (c == IAC) {
                        at = CMD;
                        break;
                    }
                    if (!rx_binary() && last_cr && c == 0) {
                        last_cr = false;
                        break;
                    }
                    last_cr = c == '\r';
                    to_child += char(c);
                    break;
                case CMD:
                    at = DATA;
                    if (c == IAC) {
                        last_cr = false;
                        to_child += char(IAC);
                    } else if (c >= WILL) {
                        verb = c;
                        at = OPT;
                    } else if (c == SB) {
                        at = SUB;
                    }  // NOP, GA, BREAK and the rest carry no data
                    break;
                case OPT:
                    negotiate(verb, c);
                    at = DATA;
                    break;
                case SUB:
                    if (c == IAC) at = SUB_CMD;
                    break;
                case SUB_CMD:
                    at = c == SE ? DATA : SUB;
                    break;
            }
        }
    }
    void from_child(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            to_net += char(p[i]);
            if (p[i] == IAC)
                to_net += char(IAC);
            else if (p[i] == '\r' && !tx_binary())
                to_net += '\0';
        }
    }
};

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int listen_on_loopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

bool write_port_file(const char* path, int port) {
    std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "%d\n", port);
    return std::fclose(f) == 0 && std::rename(tmp.c_str(), path) == 0;
}

// Writes what it can of buf to fd and drops that much; false when fd is gone.
bool push(int fd, std::string& buf) {
    if (buf.empty()) return true;
    ssize_t w = write(fd, buf.data(), buf.size());
    if (w > 0) buf.erase(0, size_t(w));
    return w >= 0 || errno == EAGAIN || errno == EINTR;
}
}  // namespace

int main(int argc, char** argv) {
    int a = 1;
    if (a < argc && std::strcmp(argv[a], "-n") == 0) {
        refuse_binary = true;
        ++a;
    }
    if (argc - a != 2) {
        std::fprintf(stderr, "usage: telnet_host [-n] PORT_FILE COMMAND\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    int port = 0;
    int lfd = listen_on_loopback(&port);
    if (lfd < 0 || !write_port_file(argv[a], port)) {
        std::perror("telnet_host");
        return 2;
    }
    pollfd lp{lfd, POLLIN, 0};
    if (poll(&lp, 1, 120000) != 1) return 3;  // nobody called
    int net = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    close(lfd);
    if (net < 0) return 3;

    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return 2;
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        execl("/bin/sh", "sh", "-c", argv[a + 1], static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    int child_in = in_pipe[1], child_out = out_pipe[0];
    nonblocking(net);
    nonblocking(child_in);
    nonblocking(child_out);

    telnet_state tn;
    tn.ask(WILL, SGA);
    tn.ask(DO, SGA);
    if (!refuse_binary) {
        tn.ask(WILL, BINARY);
        tn.ask(DO, BINARY);
    }
    const int64_t started = now_ms();
    int64_t net_gone_at = 0;
    uint8_t buf[8192];
    while (child_out >= 0) {
        if (now_ms() - started > 600000 || (net_gone_at && now_ms() - net_gone_at > 5000)) {
            kill(pid, SIGTERM);
            break;
        }
        pollfd p[3];
        int n = 0;
        int ni = -1, oi = -1, ii = -1;
        if (net >= 0) {
            short ev = tn.to_child.size() < BUFFERED_MAX ? POLLIN : 0;
            if (!tn.to_net.empty()) ev |= POLLOUT;
            p[ni = n++] = {net, ev, 0};
        }
        if (tn.to_net.size() < BUFFERED_MAX || net < 0) p[oi = n++] = {child_out, POLLIN, 0};
        if (child_in >= 0 && !tn.to_child.empty()) p[ii = n++] = {child_in, POLLOUT, 0};
        if (poll(p, nfds_t(n), 200) < 0 && errno != EINTR) break;
        if (ni >= 0 && (p[ni].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t r = read(net, buf, sizeof buf);
            if (r > 0) {
                tn.from_net(buf, size_t(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(net);
                net = -1;
                net_gone_at = now_ms();
            }
        }
        if (net >= 0 && !push(net, tn.to_net)) {
            close(net);
            net = -1;
            net_gone_at = now_ms();
        }
        if (net < 0) tn.to_net.clear();
        if (oi >= 0 && (p[oi].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t r = read(child_out, buf, sizeof buf);
            if (r > 0) {
                tn.from_child(buf, size_t(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(child_out);
                child_out = -1;
            }
        }
        if (child_in >= 0 && !push(child_in, tn.to_child)) tn.to_child.clear();
        if (child_in >= 0 && net < 0 && tn.to_child.empty()) {
            close(child_in);  // the caller hung up: the command reads the end of its input
            child_in = -1;
        }
    }
    // What the command said last goes out before the call ends.
    if (net >= 0) {
        for (int64_t until = now_ms() + 5000; !tn.to_net.empty() && now_ms() < until;) {
            pollfd p{net, POLLOUT, 0};
            if (poll(&p, 1, 200) < 0 && errno != EINTR) break;
            if (!push(net, tn.to_net)) break;
        }
        shutdown(net, SHUT_WR);
        close(net);
    }
    if (child_in >= 0) close(child_in);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
