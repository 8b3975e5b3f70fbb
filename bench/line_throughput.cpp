// Received-data throughput: 16 MiB from an EXEC peer (cat of a generated text file) through
// the line device, the I/O thread, the receive ring, the main loop (main_tick: rx_poll,
// status_poll, term_putc) and the screen cells, on the headless front end. For scale, the
// same peer is first read straight from its device with nothing behind it; the ratio of the
// two is the cost of everything the program does with each byte. The stream runs once more
// with capture on (its chain at the default size, the rest spilled to disk), and then a
// search walks a full 256 KB chain.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "core/startup.h"
#include "platform/events.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "serial/driver.h"

namespace {

constexpr std::size_t TOTAL = 16u << 20;  // 16 MiB

// Processor time of the foreground thread, which runs everything behind the ring: under
// the machine's other load it moves far less than the wall-clock figures do.
double thread_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
double last_cpu = 0;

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
    double cpu0 = thread_cpu_seconds();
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
    last_cpu = thread_cpu_seconds() - cpu0;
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

// Everything captured: the spill file (after its header line) and the chain, in order.
bool capture_holds(const std::string& dir, const std::string& all, int& most_blocks) {
    std::string spill;
    if (FILE* f = std::fopen((dir + "/$$SPILL").c_str(), "rb")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) spill.append(buf, n);
        std::fclose(f);
    }
    std::size_t body = spill.find("=====\r\n\r\n");
    if (body == std::string::npos) return false;
    std::string got = spill.substr(body + 9);
    most_blocks = 0;
    for (capture_block* b = capture_chain.head; b; b = b->next, ++most_blocks)
        got.append(reinterpret_cast<const char*>(b->data), std::size_t(b->count));
    return got == all;
}

// The search of the review over a full chain of 256 blocks, for a text that is not there:
// the whole chain forward, then again from the start.
double search_full_chain(const std::vector<std::string>& lines) {
    settings.CL = 256;
    capture_start(1);
    for (std::size_t i = 0; capture_chain.blocks_held < 256; ++i) {
        for (char c : lines[i % lines.size()]) capture_char(uint8_t(c));
        capture_char('\r');
        capture_char('\n');
    }
    headless_frontend keys;
    frontend_install(&keys);
    keys.push_keys("no such text anywhere\r");
    char line[257];
    review_state.top = capture_end_pos();
    auto t0 = std::chrono::steady_clock::now();
    int found = search_capture(review_state.search_text, line);
    double secs = seconds_since(t0);
    frontend_install(nullptr);
    capture_reset();
    return found ? -1 : secs;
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
    actions_pending = 0;  // no start-up actions (the phone directory) in a measurement
    std::size_t loop_bytes = through_main_loop(cmd, loop_secs);
    bool screen_ok = screen_shows_the_end(lines);

    // Capture off and on in turns, the best of three each: the machine's other load moves
    // single runs by more than the difference being measured.
    program_dir = dir;
    const int16_t chain_kb = settings.CL;
    double cap_secs = 1e9, off_cpu = last_cpu, on_cpu = 1e9;
    std::size_t cap_bytes = TOTAL;
    int most_blocks = 0;
    bool captured = true;
    for (int round = 0; round < 3; ++round) {
        if (round > 0) {
            double off = 0;
            std::size_t n = through_main_loop(cmd, off);
            if (n != TOTAL) loop_bytes = n;
            if (off < loop_secs) loop_secs = off;
            if (last_cpu < off_cpu) off_cpu = last_cpu;
        }
        line_seams.capture = capture_char;
        capture_start(1);
        double on = 0;
        std::size_t n = through_main_loop(cmd, on);
        if (n != TOTAL) cap_bytes = n;
        if (on < cap_secs) cap_secs = on;
        if (last_cpu < on_cpu) on_cpu = last_cpu;
        int blocks = 0;
        captured = capture_holds(dir, all, blocks) && captured;
        if (blocks > most_blocks) most_blocks = blocks;
        capture_reset();
        line_seams.capture = nullptr;
        unlink((std::string(dir) + "/$$SPILL").c_str());
    }
    double search_secs = search_full_chain(lines);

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
    std::printf("  capture on     %10zu bytes  %7.3f s  %8.1f MiB/s\n", cap_bytes, cap_secs,
                double(cap_bytes) / (1 << 20) / cap_secs);
    std::printf("  capture on / capture off: %.2f\n",
                (double(cap_bytes) / cap_secs) / (double(loop_bytes) / loop_secs));
    std::printf("  foreground processor time: capture off %.3f s, on %.3f s; off / on: %.2f\n",
                off_cpu, on_cpu, off_cpu / on_cpu);
    std::printf("  everything captured in order: %s; blocks in memory at the end: %d (CL %d)\n",
                captured ? "yes" : "NO", most_blocks, int(chain_kb));
    std::printf("  search of a full 256 KB chain (not found, both passes): %.2f ms\n",
                search_secs * 1000);
    return loop_bytes == TOTAL && screen_ok && cap_bytes == TOTAL && captured ? 0 : 1;
}
