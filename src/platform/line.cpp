/*
 * Turns a device string or a handover line into a line_device. line_open picks a kind by prefix
 * and passes the rest to that kind's opener; line_adopt parses the words another program left and
 * wraps the descriptor it inherited. keep_across_exec is the sending side of that exchange, since
 * a descriptor must survive exec before line_adopt can find it open. A failure in either gives
 * nullptr with the reason in why. The peer device at the end joins two descriptors in one process,
 * with no outside line.
 */
#include "platform/line.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool (*line_connect_abort)() = nullptr;

std::unique_ptr<line_device> line_open(const std::string& device, const line_params& p,
                                       std::string& why) {
    // Case is ignored, so "exec:ls" matches "EXEC:" and substr(5) leaves "ls".
    auto starts = [&](const char* pre) {
        size_t n = std::string(pre).size();
        return device.size() >= n && strncasecmp(device.c_str(), pre, n) == 0;
    };
    if (device.empty()) {
        why = "no line device configured";
        return nullptr;
    }
    if (starts("EXEC:")) {
        exec_tty tty;
        tty.cooked = true;
        tty.term = p.term;
        tty.xon = p.xon;
        tty.xoff = p.xoff;
        return open_exec_device(device.substr(5), why, tty);
    }
    if (starts("TCP:")) return open_tcp_device(device.substr(4), false, why);
    if (starts("TELNET:")) return open_tcp_device(device.substr(7), true, why);
    if (strcasecmp(device.c_str(), "MODEM") == 0) return open_modem_device(p.book_dir, why);
    // "WORD:..." names a kind of line; one that is none of the above is a mistake, not a
    // device file of that name.
    size_t colon = device.find(':');
    // True when everything before the first colon is letters. "MODEM:x" has its colon and its
    // first non-letter both at 5, so it is refused; "/dev/x:1" has its first non-letter at 0 and
    // goes on as a path.
    if (colon != std::string::npos && colon > 0 &&
        device.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") == colon) {
        why = "unknown line type " + device.substr(0, colon + 1) +
              " (EXEC:, TCP:, TELNET:, MODEM or a device path)";
        return nullptr;
    }
    return open_serial_device(device, p, why);
}

void keep_across_exec(int fd) {
    int f = fcntl(fd, F_GETFD);
    if (f >= 0) fcntl(fd, F_SETFD, f & ~FD_CLOEXEC);
}

std::unique_ptr<line_device> line_adopt(const std::string& handover, const std::string& named,
                                        std::string& why, const modem_state* modem,
                                        const std::string& book_dir, const std::string& pending) {
    char kind[16] = {0};
    int fd = -1;
    long a = 0, b = 0;
    char extra[4096] = {0};
    // n tells how many words were parsed, and the branches below rely on it: "TELNET 7 1 0" gives
    // 4, with a=1 and b=0 as the two binary flags.
    int n = std::sscanf(handover.c_str(), "%15s %d %ld %ld", kind, &fd, &a, &b);
    // The built-in modem comes back in command mode when it had no call, or when its call's
    // socket did not come through.
    if (n >= 1 && std::strcmp(kind, "MODEM") == 0) {
        modem_state s = modem ? *modem : modem_state();
        bool had_call = n >= 2 && fd >= 0;
        // F_GETFD fails on a number that is not an open descriptor. "MODEM 9" with 9 closed
        // therefore yields s.fd -1 and reports the call as lost, while "MODEM -1" counts as never
        // having had one.
        bool open = had_call && fcntl(fd, F_GETFD) >= 0;
        s.fd = open ? fd : -1;
        if (open) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        return adopt_modem_device(s, had_call && !open, book_dir, why, open ? pending : "");
    }
    // The descriptor must be one this program really has open.
    if (n < 2 || fd < 0 || fcntl(fd, F_GETFD) < 0) {
        why = "the line handed over is not open (" + handover.substr(0, 40) + ")";
        return nullptr;
    }
    // Restores the flag that keep_across_exec cleared, so programs started later do not inherit
    // the line.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);  // the door may have left it blocking
    auto after = [&](const char* pre) {
        return named.size() > std::string(pre).size() ? named.substr(std::string(pre).size()) : "";
    };
    if (std::strcmp(kind, "TCP") == 0) return adopt_tcp_device(fd, after("TCP:"));
    if (std::strcmp(kind, "TELNET") == 0 && n >= 4)
        return adopt_telnet_device(fd, after("TELNET:"), a != 0, b != 0, pending);
    if (std::strcmp(kind, "EXEC") == 0 && n >= 3)
        return adopt_exec_device(fd, pid_t(a), after("EXEC:"));
    if (std::strcmp(kind, "SERIAL") == 0) {
        // The lock file, when there is one, is the last word.
        if (std::sscanf(handover.c_str(), "%*s %*d %4095s", extra) != 1) extra[0] = 0;
        return adopt_serial_device(fd, named, extra);
    }
    // Also reached by a known kind with too few words, such as "TELNET 7". No device took the
    // descriptor, so it is closed here.
    close(fd);
    why = "the line handed over is of an unknown kind (" + handover.substr(0, 40) + ")";
    return nullptr;
}

namespace {
// The far end is a socketpair the test holds; carrier is up until the test closes its end.
class peer_device : public line_device {
public:
    explicit peer_device(int fd) : fd_(fd) {}
    ~peer_device() override { close(fd_); }
    int fd() const override { return fd_; }
    ssize_t read(uint8_t* buf, size_t n) override {
        ssize_t r = ::recv(fd_, buf, n, MSG_DONTWAIT);
        // recv gives 0 at end of stream, but in line_device 0 means nothing to read yet, so the
        // end becomes -1.
        if (r == 0) {
            gone_ = true;
            return -1;
        }
        if (r < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : (gone_ = true, -1);
        return r;
    }
    ssize_t write(const uint8_t* buf, size_t n) override {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        ssize_t r = ::send(fd_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        return r;
    }
    // Follows what read() has met: a closed far end shows as lost carrier once a read hits the end
    // or a hard error.
    bool dcd() override { return !gone_; }
    void set_dtr_rts(bool dtr, bool) override { dtr_ = dtr; }
    std::string describe() const override { return "PEER"; }

private:
    int fd_;
    bool gone_ = false;
    bool dtr_ = true;
};
}  // namespace

// The device owns sv[0] and closes it when destroyed; the caller owns test_fd and must close it,
// which is what drops carrier. On failure test_fd is left untouched.
std::unique_ptr<line_device> make_peer_line(int& test_fd) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    test_fd = sv[1];
    return std::make_unique<peer_device>(sv[0]);
}
