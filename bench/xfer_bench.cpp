// Transfer efficiency on a paced line: 115200 bit/s, 10 bits a character, with 0 and 20 ms
// one-way delay, for this program's sender and receiver beside lrzsz's sx and rx on the same
// line in the same run. Efficiency is the data phase (first byte of block 1 to the EOT, as
// the receiving end sees them) against the line's 11520 characters a second.
//   xfer_bench [KiB]   (default 256)
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "screen/windows.h"
#include "serial/driver.h"
#include "xfer/sendlist.h"
#include "xfer/xfer.h"

namespace {
constexpr double CHAR_US = 1e6 / 11520.0;  // one character at 115200 bit/s, 10 bits
constexpr int FIFO = 16;                   // what the "UART" takes ahead of the wire

int64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct endpoint {
    std::function<ssize_t(uint8_t*, size_t)> rd;
    std::function<ssize_t(const uint8_t*, size_t)> wr;
};

endpoint socket_end(int fd) {
    return {[fd](uint8_t* b, size_t n) {
                ssize_t r = ::recv(fd, b, n, MSG_DONTWAIT);
                return r < 0 ? ssize_t(0) : r == 0 ? ssize_t(-1) : r;
            },
            [fd](const uint8_t* b, size_t n) {
                ssize_t r = ::send(fd, b, n, MSG_DONTWAIT | MSG_NOSIGNAL);
                return r < 0 ? ssize_t(0) : r;
            }};
}

endpoint device_end(line_device* d) {
    return {[d](uint8_t* b, size_t n) { return d->read(b, n); },
            [d](const uint8_t* b, size_t n) { return d->write(b, n); }};
}

// One direction of the line: bytes leave at the line rate and arrive after the delay.
struct lane {
    std::deque<std::pair<int64_t, uint8_t>> flight;  // arrival time, byte
    double last_departure = 0;
    std::vector<uint8_t> out;  // arrived, not yet taken by the far end
};

// Watches the sender's stream for the first block and the EOT, as the receiver gets it.
struct phase_watch {
    size_t block_tail = 0;  // bytes of the current block still to pass
    int64_t start = 0, end = 0;
    size_t small = 133;
    int blocks = 0, naks = 0;
    void see(uint8_t c, int64_t t) {
        if (block_tail) {
            --block_tail;
            return;
        }
        if (c == SOH || c == STX) {
            if (!start) start = t;
            ++blocks;
            block_tail = (c == STX ? 1029 : small) - 1;
        } else if (c == EOT && start && !end) {
            end = t;
        }
    }
};

class paced_line {
  public:
    paced_line(endpoint sender, endpoint receiver, int delay_ms, size_t small_block)
        : a_(std::move(sender)), b_(std::move(receiver)), delay_us_(delay_ms * 1000) {
        watch.small = small_block;
        thread_ = std::thread([this] { run(); });
    }
    ~paced_line() {
        stop_ = true;
        thread_.join();
    }
    phase_watch watch;
    std::atomic<bool> a_gone{false}, b_gone{false};

  private:
    void pump(endpoint& from, endpoint& to, lane& l, bool watched, std::atomic<bool>& gone) {
        int64_t t = now_us();
        double backlog = l.last_departure - double(t);
        int room = FIFO - int(backlog > 0 ? backlog / CHAR_US : 0);
        if (room > 0) {
            uint8_t buf[FIFO];
            ssize_t n = from.rd(buf, size_t(room));
            if (n < 0) gone = true;
            for (ssize_t i = 0; i < n; ++i) {
                double dep = std::max(l.last_departure, double(t)) + CHAR_US;
                l.last_departure = dep;
                l.flight.emplace_back(int64_t(dep) + delay_us_, buf[i]);
            }
        }
        while (!l.flight.empty() && l.flight.front().first <= t) {
            if (watched) watch.see(l.flight.front().second, l.flight.front().first);
            if (!watched && l.flight.front().second == NAK) ++watch.naks;
            l.out.push_back(l.flight.front().second);
            l.flight.pop_front();
        }
        if (!l.out.empty()) {
            ssize_t w = to.wr(l.out.data(), l.out.size());
            if (w > 0) l.out.erase(l.out.begin(), l.out.begin() + w);
            if (w < 0) l.out.clear();
        }
    }
    void run() {
        lane ab, ba;
        while (!stop_) {
            pump(a_, b_, ab, true, a_gone);
            pump(b_, a_, ba, false, b_gone);
            timespec ts{0, 40000};
            nanosleep(&ts, nullptr);
        }
    }
    endpoint a_, b_;
    int64_t delay_us_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::unique_ptr<line_device> exec_dev(const std::string& cmd) {
    std::string why;
    auto d = open_exec_device(cmd, why);
    if (!d) std::fprintf(stderr, "cannot start %s: %s\n", cmd.c_str(), why.c_str());
    return d;
}

double efficiency(const phase_watch& w, size_t bytes) {
    if (std::getenv("XFER_BENCH_DETAIL"))
        std::fprintf(stderr, "  blocks %d naks %d data phase %.2f s\n", w.blocks, w.naks,
                     double(w.end - w.start) / 1e6);
    if (!w.start || !w.end || w.end <= w.start) return 0;
    double secs = double(w.end - w.start) / 1e6;
    return 100.0 * double(bytes) / (secs * 11520.0);
}

void wait_gone(std::atomic<bool>& gone, int ms) {
    for (int i = 0; i < ms / 10 && !gone; ++i) usleep(10000);
}

// lrzsz on both ends.
double run_lrzsz(const std::string& dir, const std::string& sx, int delay, size_t bytes) {
    auto rx = exec_dev("cd " + dir + "/dst && rm -f f.bin && exec rx -c f.bin 2>/dev/null");
    auto tx = exec_dev("cd " + dir + " && sleep 0.2 && exec " + sx + " f.bin 2>/dev/null");
    if (!rx || !tx) return 0;
    double e;
    {
        paced_line line(device_end(tx.get()), device_end(rx.get()), delay, 133);
        wait_gone(line.b_gone, 600000);
        e = efficiency(line.watch, bytes);
    }
    return e;
}

void quiet_window(const char* title, int top) {
    screen_init();
    popup_reset();
    popup_open(14, top, 67, top + 13, title);
}

double run_our_send(const std::string& dir, char proto, int delay, size_t bytes) {
    auto rx = exec_dev("cd " + dir +
                       "/dst && rm -f f.bin && sleep 0.2 && exec rx -c f.bin "
                       "2>/dev/null");
    if (!rx) return 0;
    int fd = -1;
    com_open_device(make_peer_line(fd));
    double e;
    {
        paced_line line(socket_end(fd), device_end(rx.get()), delay, 133);
        xfer_select_protocol(proto);
        send_list_free();
        send_list.prefix = (dir + "/").c_str();
        send_list_append("f.bin");
        quiet_window("Transmit", 4);
        xfer_send_batch();
        popup_close();
        wait_gone(line.b_gone, 10000);
        e = efficiency(line.watch, bytes);
    }
    com_close();
    close(fd);
    return xfer.result == 0 ? e : 0;
}

double run_our_receive(const std::string& dir, const std::string& sx, char proto, int delay,
                       size_t bytes) {
    auto tx = exec_dev("cd " + dir + " && exec " + sx + " f.bin 2>/dev/null");
    if (!tx) return 0;
    int fd = -1;
    com_open_device(make_peer_line(fd));
    double e;
    {
        paced_line line(device_end(tx.get()), socket_end(fd), delay, 133);
        xfer_select_protocol(proto);
        quiet_window("Receive", 1);
        std::string path = dir + "/dst/ours.bin";
        unlink(path.c_str());
        xfer_receive(path.c_str());
        popup_close();
        wait_gone(line.a_gone, 10000);
        e = efficiency(line.watch, bytes);
    }
    com_close();
    close(fd);
    return xfer.result == 0 ? e : 0;
}
}  // namespace

int main(int argc, char** argv) {
    size_t kib = argc > 1 ? size_t(std::atoi(argv[1])) : 256;
    size_t bytes = kib * 1024;
    char tmpl[] = "/tmp/vxbenchXXXXXX";
    std::string dir = mkdtemp(tmpl);
    mkdir((dir + "/dst").c_str(), 0755);
    {
        std::ofstream f(dir + "/f.bin", std::ios::binary);
        uint32_t x = 7;
        for (size_t i = 0; i < bytes; ++i) {
            x = x * 1103515245u + 12345;
            f.put(char(x >> 16));
        }
    }
    com_port.current_speed = com_port.current_uart_speed = com_port.link_speed = 115200;
    std::printf(
        "Paced line 115200 bit/s, 10 bits a character, %zu KiB file; data-phase "
        "efficiency\n\n",
        kib);
    std::printf("%-22s %6s %10s %10s %8s\n", "", "delay", "vxcomm", "lrzsz", "ratio");
    struct row {
        const char* name;
        char proto;
        const char* sx;
    } rows[] = {{"Xmodem-CRC", 'D', "sx"}, {"Xmodem-1k / Ymodem", 'F', "sx -k"}};
    for (int delay : {0, 20}) {
        for (auto& r : rows) {
            double base = run_lrzsz(dir, r.sx, delay, bytes);
            double snd = run_our_send(dir, r.proto, delay, bytes);
            double rcv = run_our_receive(dir, r.sx, r.proto, delay, bytes);
            std::printf("%-22s %4d ms %9.1f%% %9.1f%% %8.3f   (send: ours to rx)\n", r.name, delay,
                        snd, base, base > 0 ? snd / base : 0);
            std::printf("%-22s %4d ms %9.1f%% %9.1f%% %8.3f   (receive: sx to ours)\n", r.name,
                        delay, rcv, base, base > 0 ? rcv / base : 0);
            std::fflush(stdout);
        }
    }
    std::string rm = "rm -rf " + dir;
    if (std::system(rm.c_str()) != 0) return 1;
    return 0;
}
