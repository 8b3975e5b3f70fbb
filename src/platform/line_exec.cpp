// EXEC:command - a local program on a pseudo-terminal, 80x24, in its own session with the
// pseudo-terminal as its controlling terminal. Carrier is present while it runs; dropping DTR
// (or closing the port) ends it.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line.h"

namespace {

class exec_device : public line_device {
public:
    exec_device(int fd, pid_t pid, std::string cmd) : fd_(fd), pid_(pid), cmd_(std::move(cmd)) {}
    ~exec_device() override {
        end_child();
        close(fd_);
    }
    int fd() const override { return fd_; }
    ssize_t read(uint8_t* buf, size_t n) override {
        ssize_t r = ::read(fd_, buf, n);
        if (r > 0) return r;
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        // EIO: every slave descriptor closed - the program has ended.
        reap();
        return -1;
    }
    ssize_t write(const uint8_t* buf, size_t n) override {
        if (pid_ <= 0) return -1;
        ssize_t r = ::write(fd_, buf, n);
        if (r < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        return r;
    }
    int out_queued() override {
        int q = 0;
        return ioctl(fd_, TIOCOUTQ, &q) == 0 ? q : 0;
    }
    bool dcd() override {
        if (pid_ > 0) reap();
        return pid_ > 0;
    }
    void set_dtr_rts(bool dtr, bool) override {
        if (!dtr) end_child();
    }
    void send_break(int) override { tcsendbreak(fd_, 0); }
    std::string describe() const override { return "EXEC:" + cmd_; }
    bool holds_unread() const override { return true; }
    bool instant() const override { return true; }
    // The program stays this process's child across exec: the pid goes with the descriptor.
    std::string handover() override {
        if (pid_ <= 0) return "";
        keep_across_exec(fd_);
        return "EXEC " + std::to_string(fd_) + " " + std::to_string(pid_);
    }

private:
    void reap() {
        if (pid_ <= 0) return;
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) pid_ = -1;
    }
    void end_child() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGHUP);
        kill(pid_, SIGHUP);
        for (int i = 0; i < 50 && pid_ > 0; ++i) {
            reap();
            if (pid_ > 0) usleep(2000);
        }
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
            pid_ = -1;
        }
    }
    int fd_;
    pid_t pid_;
    std::string cmd_;
};

// The modes a terminal emulator gives its child: the line discipline echoes, edits lines,
// turns LF into CR LF and Ctrl-C into SIGINT. Backspace is the PC's 08h. With IXON the
// driver's XOFF, sent when its receive ring fills, holds the program's output instead of
// reaching it as a typed character.
termios cooked_modes(const exec_tty& tty) {
    termios t{};
    t.c_iflag = ICRNL | IXON | IUTF8;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    t.c_cc[VINTR] = 3;
    t.c_cc[VQUIT] = 0x1c;
    t.c_cc[VERASE] = 8;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VEOF] = 4;
    t.c_cc[VSTART] = tty.xon;
    t.c_cc[VSTOP] = tty.xoff;
    t.c_cc[VSUSP] = 0x1a;
    t.c_cc[VREPRINT] = 0x12;
    t.c_cc[VWERASE] = 0x17;
    t.c_cc[VLNEXT] = 0x16;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

}  // namespace

std::unique_ptr<line_device> adopt_exec_device(int fd, pid_t pid, const std::string& command) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::make_unique<exec_device>(fd, pid, command);
}

std::unique_ptr<line_device> open_exec_device(const std::string& command, std::string& why,
                                              const exec_tty& tty) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    termios t{};
    if (tty.cooked) {
        t = cooked_modes(tty);
    } else {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
    }
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    int master = -1;
    // forkpty gives the child a new session with the pseudo-terminal as controlling terminal.
    pid_t pid = forkpty(&master, nullptr, &t, &ws);
    if (pid < 0) {
        why = std::string("EXEC: ") + std::strerror(errno);
        return nullptr;
    }
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTSTP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        if (!tty.term.empty()) setenv("TERM", tty.term.c_str(), 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    return std::make_unique<exec_device>(master, pid, command);
}
