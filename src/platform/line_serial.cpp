// A real serial port through termios, opened exclusively.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line.h"

namespace {

speed_t to_termios_speed(int32_t s) {
    switch (s) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B1200;
    }
}

class serial_device : public line_device {
public:
    serial_device(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~serial_device() override {
        tcflush(fd_, TCIOFLUSH);
        flock(fd_, LOCK_UN);
        close(fd_);
    }
    int fd() const override { return fd_; }
    ssize_t read(uint8_t* buf, size_t n) override {
        ssize_t r = ::read(fd_, buf, n);
        if (r < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        return r;  // a tty read of 0 with CLOCAL is just "nothing"
    }
    ssize_t write(const uint8_t* buf, size_t n) override {
        ssize_t r = ::write(fd_, buf, n);
        if (r < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        return r;
    }
    int out_queued() override {
        int q = 0;
        return ioctl(fd_, TIOCOUTQ, &q) == 0 ? q : 0;
    }
    void set_params(const line_params& p) override {
        termios t;
        if (tcgetattr(fd_, &t) != 0) return;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        t.c_cflag |= p.data_bits == 7 ? CS7 : CS8;
        if (p.parity == 1) t.c_cflag |= PARENB;
        if (p.parity == 2) t.c_cflag |= PARENB | PARODD;
        if (p.stop_bits == 2) t.c_cflag |= CSTOPB;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);  // flow control is the driver's
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, to_termios_speed(p.speed));
        cfsetospeed(&t, to_termios_speed(p.speed));
        tcsetattr(fd_, TCSANOW, &t);
    }
    bool dcd() override { return status() & TIOCM_CD; }
    bool cts() override { return status() & TIOCM_CTS; }
    bool dcd_needs_recheck() const override { return true; }
    void set_dtr_rts(bool dtr, bool rts) override {
        int bits = TIOCM_DTR;
        ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &bits);
        bits = TIOCM_RTS;
        ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &bits);
    }
    void send_break(int ms) override {
        if (ioctl(fd_, TIOCSBRK) == 0) {
            usleep(useconds_t(ms) * 1000);
            ioctl(fd_, TIOCCBRK);
        } else {
            tcsendbreak(fd_, 0);
        }
    }
    std::string describe() const override { return path_; }

private:
    int status() {
        int s = 0;
        ioctl(fd_, TIOCMGET, &s);
        return s;
    }
    int fd_;
    std::string path_;
};

}  // namespace

std::unique_ptr<line_device> open_serial_device(const std::string& path, const line_params& p,
                                                std::string& why) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!isatty(fd)) {
        close(fd);
        why = path + ": not a serial device";
        return nullptr;
    }
    // Another program holding the port (a lock or TIOCEXCL) must not be shared with.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        why = path + ": in use by another program";
        return nullptr;
    }
    auto d = std::make_unique<serial_device>(fd, path);
    d->set_params(p);
    return d;
}
