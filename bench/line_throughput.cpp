// Received-data throughput: 16 MiB from an EXEC peer (cat of a generated text file) through
// the line device, the I/O thread, the receive ring, the main loop (main_tick: rx_poll,
// status_poll, term_putc) and the screen cells, on the headless front end. For scale, the
// same peer is first read straight from its device with nothing behind it; the ratio of the
// two is the cost of everything the program does with each byte.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/events.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "serial/driver.h"

namespace {

constexpr std::size_t TOTAL = 16u << 20;  // 16 MiB

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Lines of printable text (shorter than the screen is wide) ending in CR LF, exactly TOTAL
// bytes; a fixed seed, so every run shows the same stream.
std::vector<std::string> make_text(std::string& all) {
    std::vector<std::string> lines;
    uint32_t x = 12345;
    all.reserve(TOTAL);
    while (all.size() < TOTAL) {
        x = x * 1103515245u + 12345u;
        std::size_t len = 20 + (x >> 16) % 57;
        std::string line;
        for (std::size_t i = 0; i < len; ++i) {
            x = x * 1103515245u + 12345u;
            line += char(' ' + (x >> 16) % 95);
        }
        line += "\r\n";
        if (all.size() + line.size() > TOTAL)
            line = std::string(TOTAL - all.size() - 2, 'x') + "\r\n";
        all += line;
        lines.push_back(line.substr(0, line.size() - 2));
    }
    return lines;
}

// The peer alone: read its device until it ends.
std::size_t device_only(const std::string& cmd, double& secs) {
    std::string why;
    auto dev = open_exec_device(cmd, why);
    if (!dev) {
        std::fprintf(stderr, "cannot start the peer: %s\n", why.c_str());
        std::exit(1);
    }
    auto t0 = std::chrono::steady_clock::now();
    std::size_t n = 0;
    uint8_t buf[4096];
    for (;;) {
        pollfd p{dev->fd(), POLLIN, 0};
        poll(&p, 1, 100);
        ssize_t r = dev->read(buf, sizeof buf);
        if (r < 0) break;
        n += std::size_t(r);
    }
    secs = seconds_since(t0);
    return n;
}

// The whole receive path. Bytes are counted as rx_poll takes them from the ring for
// term_putc: the ring's tail moves only there.
std::size_t through_main_loop(const std::string& cmd, double& secs) {
    std::string why;
    auto dev = open_exec_device(cmd, why);
    if (!dev) {
        std::fprintf(stderr, "cannot start the peer: %s\n", why.c_str());
        std::exit(1);
    }
    com_port.current_speed = com_port.current_uart_speed = com_port.link_speed = 115200;
    auto t0 = std::chrono::steady_clock::now();
    if (com_open_device(std::move(dev)) != 0) {
        std::fprintf(stderr, "cannot open the port on the peer\n");
        std::exit(1);
    }
    std::size_t n = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    for (;;) {
        uint16_t before = rx_ring.tail.load();
        bool did = main_tick(1);
        n += std::size_t((rx_ring.tail.load() - before + RX_RING_SIZE) % RX_RING_SIZE);
        if (did) {
            quiet_since = std::chrono::steady_clock::now();
            continue;
        }
        if (n >= TOTAL && !carrier_present()) break;
        // The peer has ended and nothing came for a while: whatever is missing is lost.
        if (!carrier_present() && !com_rx_ready() && seconds_since(quiet_since) > 2.0) break;
        events_wait(10);
    }
    secs = seconds_since(t0);
    com_close();
    return n;
}

// After the stream the text window (rows 1-24) shows the last 23 lines, the cursor below.
bool screen_shows_the_end(const std::vector<std::string>& lines) {
    for (int row = 1; row <= 23; ++row) {
        const std::string& want = lines[lines.size() - 24 + std::size_t(row)];
        for (int col = 1; col <= SCREEN_COLS; ++col) {
            char c = col <= int(want.size()) ? want[std::size_t(col - 1)] : ' ';
            if (char(cell_read(col, row).ch) != c) return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    char dir[] = "/tmp/vxbench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string file = std::string(dir) + "/stream.txt";
    std::string all;
    std::vector<std::string> lines = make_text(all);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(all.data(), 1, all.size(), f) != all.size()) return 1;
    std::fclose(f);
    std::string cmd = "cat " + file;

    double dev_secs = 0, loop_secs = 0;
    std::size_t dev_bytes = device_only(cmd, dev_secs);

    screen_init();
    window(1, 1, 80, 24);
    std::size_t loop_bytes = through_main_loop(cmd, loop_secs);
    bool screen_ok = screen_shows_the_end(lines);

    unlink(file.c_str());
    rmdir(dir);

    const double mib = double(TOTAL) / (1 << 20);
    std::printf("line_throughput: %zu bytes (%.0f MiB) from EXEC:cat\n", TOTAL, mib);
    std::printf("  device alone   %10zu bytes  %7.3f s  %8.1f MiB/s\n", dev_bytes, dev_secs,
                double(dev_bytes) / (1 << 20) / dev_secs);
    std::printf("  main loop      %10zu bytes  %7.3f s  %8.1f MiB/s\n", loop_bytes, loop_secs,
                double(loop_bytes) / (1 << 20) / loop_secs);
    std::printf("  main loop / device alone: %.2f\n",
                (double(loop_bytes) / loop_secs) / (double(dev_bytes) / dev_secs));
    std::printf("  bytes lost: %zd; screen shows the last lines: %s\n",
                std::ptrdiff_t(TOTAL) - std::ptrdiff_t(loop_bytes), screen_ok ? "yes" : "NO");
    return loop_bytes == TOTAL && screen_ok ? 0 : 1;
}
