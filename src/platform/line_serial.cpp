// A real serial port through termios, opened exclusively and locked as other programs lock it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line.h"
#include "platform/uucp_lock.h"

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

// Opens and locks the port: the flock and TIOCEXCL against programs that use them, the UUCP
// lock file against those that use that (minicom, C-Kermit). -1 with why set on failure.
int open_port(const std::string& path, const std::string& lock_dir, std::string& lock_file,
              std::string& why) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return -1;
    }
    if (!isatty(fd)) {
        close(fd);
        why = path + ": not a serial device";
        return -1;
    }
    pid_t holder = 0;
    if (uucp_lock(lock_dir, path, lock_file, holder) != 0) {
        close(fd);
        why = path + ": in use by another program (process " + std::to_string(holder) + ")";
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        uucp_unlock(lock_file);
        lock_file.clear();
        why = path + ": in use by another program";
        return -1;
    }
    return fd;
}

class serial_device : public line_device {
public:
    serial_device(int fd, std::string path, std::string lock_dir, std::string lock_file)
        : fd_(fd), path_(std::move(path)), lock_dir_(std::move(lock_dir)),
          lock_file_(std::move(lock_file)) {}
    ~serial_device() override { release(); }
    int fd() const override { return fd_; }
    ssize_t read(uint8_t* buf, size_t n) override {
        if (fd_ < 0) return -1;
        ssize_t r = ::read(fd_, buf, n);
        if (r < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        return r;  // 0 is "nothing" with VMIN 0, or a hang-up: the poll result tells which
    }
    ssize_t write(const uint8_t* buf, size_t n) override {
        if (fd_ < 0) return -1;
        ssize_t r = ::write(fd_, buf, n);
        if (r < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        return r;
    }
    int out_queued() override {
        int q = 0;
        return fd_ >= 0 && ioctl(fd_, TIOCOUTQ, &q) == 0 ? q : 0;
    }
    void set_params(const line_params& p) override {
        params_ = p;
        termios t;
        if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return;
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
    // A port whose modem lines cannot be read (a pseudo-terminal, some adapters) has no
    // carrier or CTS to lose: both count as present.
    bool dcd() override { return status(TIOCM_CD); }
    bool cts() override { return status(TIOCM_CTS); }
    bool dcd_needs_recheck() const override { return true; }
    int watch_ms() const override { return 100; }
    bool has_modem() const override { return true; }
    void set_dtr_rts(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
        if (fd_ < 0) return;
        int bits = TIOCM_DTR;
        ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &bits);
        bits = TIOCM_RTS;
        ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &bits);
    }
    void send_break(int ms) override {
        if (fd_ < 0) return;
        if (ioctl(fd_, TIOCSBRK) == 0) {
            usleep(useconds_t(ms) * 1000);
            ioctl(fd_, TIOCCBRK);
        } else {
            tcsendbreak(fd_, 0);
        }
    }
    // An unplugged adapter's device node goes away; letting go of it lets the same name
    // come back when it is plugged in again.
    bool lost() override {
        release();
        return true;
    }
    bool reopen() override {
        std::string why;
        int fd = open_port(path_, lock_dir_, lock_file_, why);
        if (fd < 0) return false;
        fd_ = fd;
        set_params(params_);
        set_dtr_rts(dtr_, rts_);
        return true;
    }
    std::string describe() const override { return path_; }
    // The flock, TIOCEXCL and the UUCP lock (it names our pid, which exec keeps) go with the
    // descriptor.
    std::string handover() override {
        if (fd_ < 0) return "";
        keep_across_exec(fd_);
        return "SERIAL " + std::to_string(fd_) + (lock_file_.empty() ? "" : " " + lock_file_);
    }

private:
    bool status(int bit) {
        int s = 0;
        if (fd_ < 0) return false;
        if (ioctl(fd_, TIOCMGET, &s) != 0) return true;
        return s & bit;
    }
    void release() {
        if (fd_ < 0) return;
        tcflush(fd_, TCIOFLUSH);
        flock(fd_, LOCK_UN);
        close(fd_);
        fd_ = -1;
        uucp_unlock(lock_file_);
        lock_file_.clear();
    }
    int fd_;
    std::string path_;
    std::string lock_dir_;
    std::string lock_file_;
    line_params params_;
    bool dtr_ = true, rts_ = true;
};

}  // namespace

std::unique_ptr<line_device> adopt_serial_device(int fd, const std::string& path,
                                                 const std::string& lock_file) {
    std::string dir = lock_file.empty() ? "" : lock_file.substr(0, lock_file.rfind('/'));
    uucp_lock_adopt(lock_file);
    return std::make_unique<serial_device>(fd, path, dir, lock_file);
}

std::unique_ptr<line_device> open_serial_device(const std::string& path, const line_params& p,
                                                std::string& why) {
    std::string lock_file;
    int fd = open_port(path, p.lock_dir, lock_file, why);
    if (fd < 0) return nullptr;
    auto d = std::make_unique<serial_device>(fd, path, p.lock_dir, lock_file);
    d->set_params(p);
    return d;
}
