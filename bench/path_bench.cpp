// The whole receive path, two streams: 16 MiB from an EXEC peer (cat of a generated file) through the
// line device, the I/O thread, the receive ring, the main loop (main_tick: the ring's runs,
// the status poll, the emulator) and the screen cells, on the headless front end, for two
// streams: plain text with CR LF and a BBS stream (CP437, colours, cursor positioning). For
// scale, the same peer is first read straight from its device with nothing behind it; the
// ratio of the two is the cost of everything the program does with each byte. The final
// screen must be the one the emulator shows for the same bytes fed to it directly.
//
// "path_bench count plain|bbs" runs only the main loop on one stream, with callgrind's
// collection switched on around it (run it under valgrind --tool=callgrind
// --collect-atstart=no): bench/callgrind_counts.sh turns that into instructions per byte.
// "path_bench write DIR" writes the two streams to DIR/plain.txt and DIR/bbs.ans.
#include <poll.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/startup.h"
#include "platform/events.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "screen/terminal.h"
#include "serial/driver.h"
#include "streams.h"

namespace {

std::size_t TOTAL = 16u << 20;  // 16 MiB; 1 MiB when counting under callgrind

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Lines of printable text (shorter than the screen is wide) ending in CR LF, exactly TOTAL
// bytes.
std::string make_text() {
    std::string all;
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
    }
    return all;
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
        if (n >= TOTAL) break;
    }
    secs = seconds_since(t0);
    return n;
}

// The whole receive path. Bytes are counted as the main loop takes them from the ring for
// the emulator: the ring's tail moves only there.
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
        if (n >= TOTAL) break;
        if (did) {
            quiet_since = std::chrono::steady_clock::now();
            continue;
        }
        // The peer has ended and nothing came for a while: whatever is missing is lost.
        if (!carrier_present() && !com_rx_ready() && seconds_since(quiet_since) > 2.0) break;
        events_wait(10);
    }
    secs = seconds_since(t0);
    com_close();
    return n;
}

std::vector<uint8_t> terminal_rows() {
    return std::vector<uint8_t>(video_mem, video_mem + SCREEN_COLS * 2 * 24);
}

void fresh_terminal(bool vt100) {
    screen_init();
    term_state = term_state_t();
    settings_flags.vt100 = vt100;
    term_reset();
    window(1, 1, 80, 24);
}

// The screen the emulator shows for the stream fed to it straight.
std::vector<uint8_t> reference_screen(const std::string& s) {
    fresh_terminal(false);
    term_write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return terminal_rows();
}

struct figures {
    std::size_t dev_bytes = 0, loop_bytes = 0;
    double dev_secs = 0, loop_secs = 0;
    uint32_t xoffs = 0;
    bool screen_ok = false;
};

std::string write_stream(const char* dir, const char* name, const std::string& s) {
    std::string file = std::string(dir) + "/" + name;
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size()) std::exit(1);
    std::fclose(f);
    return file;
}

figures measure(const char* dir, const char* name, const std::string& s, bool device_too) {
    figures r;
    std::string file = write_stream(dir, name, s);
    // The peer stays after the stream, so its end (a lost line, reported on the screen) is
    // no part of what is measured.
    std::string cmd = "cat " + file + "; exec sleep 60";
    if (device_too) r.dev_bytes = device_only(cmd, r.dev_secs);
    std::vector<uint8_t> want = device_too ? reference_screen(s) : std::vector<uint8_t>();
    fresh_terminal(false);
    actions_pending = 0;  // no start-up actions (the phone directory) in a measurement
    uint32_t xoffs_before = rx_ring.xoffs_sent.load();
    if (!device_too) CALLGRIND_TOGGLE_COLLECT;
    r.loop_bytes = through_main_loop(cmd, r.loop_secs);
    if (!device_too) CALLGRIND_TOGGLE_COLLECT;
    r.xoffs = rx_ring.xoffs_sent.load() - xoffs_before;
    std::vector<uint8_t> got = terminal_rows();
    r.screen_ok = got == want;
    for (std::size_t i = 0; device_too && i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        std::fprintf(stderr, "%s: row %zu column %zu shows %02x, should %02x\n", name,
                     i / 160 + 1, i % 160 / 2 + 1, got[i], want[i]);
        break;
    }
    unlink(file.c_str());
    return r;
}

void print(const char* name, const figures& r) {
    std::printf("%s:\n", name);
    std::printf("  device alone   %10zu bytes  %7.3f s  %8.1f MiB/s\n", r.dev_bytes, r.dev_secs,
                double(r.dev_bytes) / (1 << 20) / r.dev_secs);
    std::printf("  main loop      %10zu bytes  %7.3f s  %8.1f MiB/s\n", r.loop_bytes, r.loop_secs,
                double(r.loop_bytes) / (1 << 20) / r.loop_secs);
    std::printf("  main loop / device alone: %.2f;  XOFFs sent: %u\n",
                (double(r.loop_bytes) / r.loop_secs) / (double(r.dev_bytes) / r.dev_secs),
                r.xoffs);
    std::printf("  bytes lost: %zd; final screen as the emulator shows the stream: %s\n",
                std::ptrdiff_t(TOTAL) - std::ptrdiff_t(r.loop_bytes), r.screen_ok ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/vxbench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    if (argc > 2 && !std::strcmp(argv[1], "count")) TOTAL = 1u << 20;  // callgrind is slow
    std::string plain = make_text();
    std::string bbs = bbs_stream(TOTAL);
    bbs.resize(TOTAL);
    if (argc > 2 && !std::strcmp(argv[1], "write")) {  // the streams as files, for tmux_bench.sh
        rmdir(dir);
        write_stream(argv[2], "plain.txt", plain);
        write_stream(argv[2], "bbs.ans", bbs);
        return 0;
    }
    if (argc > 2 && !std::strcmp(argv[1], "count")) {
        bool is_bbs = !std::strcmp(argv[2], "bbs");
        figures r = measure(dir, "stream", is_bbs ? bbs : plain, false);
        rmdir(dir);
        std::printf("bytes %zu\n", r.loop_bytes);
        return r.loop_bytes == TOTAL ? 0 : 1;
    }
    figures p = measure(dir, "plain.txt", plain, true);
    figures b = measure(dir, "bbs.ans", bbs, true);
    rmdir(dir);
    std::printf("path_bench: %zu bytes (%.0f MiB) from EXEC:cat\n", TOTAL,
                double(TOTAL) / (1 << 20));
    print("plain text CR LF", p);
    print("BBS stream (ANSI, CP437)", b);
    bool ok = p.loop_bytes == TOTAL && p.screen_ok && b.loop_bytes == TOTAL && b.screen_ok;
    return ok ? 0 : 1;
}
